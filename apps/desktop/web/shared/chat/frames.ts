// Animation frames as the chat's paced reveal asks for them; tests hand in their own.
export type Frames = (callback: (timeMs: number) => void) => () => void;

export const animationFrames: Frames = (callback) => {
  const handle = requestAnimationFrame(callback);
  return () => cancelAnimationFrame(handle);
};
