import { useStore } from "zustand";
import { systemClock } from "../shared/clock";
import { mount } from "../shared/mount";
import { generate } from "../shared/name/spellings";
import { createPlatform, pageTransport } from "../shared/platform";
import { Island } from "./IslandView";
import { islandPage } from "./page";

const platform = createPlatform({ transport: pageTransport() });
// The spellings a transcript may show for the first name, from the name form's generator.
const spellings = (first: string) => generate(first, "", "");
const page = islandPage(platform, systemClock, spellings, (action) => requestAnimationFrame(() => action()));

window.addEventListener("keydown", (e) => {
  if (e.key === "Escape") page.panel.tuck();
});

function IslandPage() {
  const display = useStore(page.display);
  return (
    <Island
      model={page.model}
      panel={page.panel}
      discussion={page.discussion}
      clock={systemClock}
      takes={(card) => page.freeze.takes(card)}
      spellings={spellings}
      display={display}
      openApp={page.openApp}
      os={platform.os}
    />
  );
}

mount(<IslandPage />);
