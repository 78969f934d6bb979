// The sign-in service refused: the student is signed out (a 4xx other than 408 and 429, no refresh
// token, or the browser sign-in came back with an error).
export class SignedOutError extends Error {
  override readonly name = "SignedOutError";
}
