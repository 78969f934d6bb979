import { z } from "zod";

// The pages run under a policy without 'unsafe-eval': zod must check records without compiling
// code at run time (its probe for that alone would be reported as a policy violation).
z.config({ jitless: true });

export { z };
