import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

// The peer of the main page in the script-size benchmark: React and nothing of the program.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <div />
  </StrictMode>,
);
