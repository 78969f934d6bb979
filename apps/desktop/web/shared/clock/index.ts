export { systemClock, type Cancel, type Clock } from "./clock";
export { FakeClock, settle } from "./fake-clock";
