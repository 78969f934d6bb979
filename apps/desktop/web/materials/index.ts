// The materials script: built as its own chunk and loaded only when the student adds a file.

// Limits of one material, shared with the request format of the lecture service.
export const limits = {
  pages: 400,
  pageChars: 6000,
  notesChars: 4000,
  titleChars: 300,
} as const;
