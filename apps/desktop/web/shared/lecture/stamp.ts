// The lecture's stamps are the pages' one stamp rule.
export { stamp } from "../text/stamp";
