import { z } from "zod";

// The policy admits no eval, so the schemas check records without compiling code. Imported before
// any schema is made: a schema decides at its making.
z.config({ jitless: true });
