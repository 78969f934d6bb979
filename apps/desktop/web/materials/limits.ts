// Limits of one material, shared with the request format of the lecture service, and the bounds
// of what is read from a dropped file.
export const limits = {
  pages: 400,
  pageChars: 6000,
  notesChars: 4000,
  titleChars: 300,
  totalChars: 240_000,
  fileBytes: 41_943_040,
  zipEntryBytes: 33_554_432,
  zipTotalBytes: 134_217_728,
} as const;
