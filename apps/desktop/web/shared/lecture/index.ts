export { LectureModel, type LectureCapture, type LecturePlatform } from "./model";
export { arrivalKind } from "./cards";
export { heardSinceName, type Spellings } from "./heard";
export * from "./schemas";
export * from "./state";
