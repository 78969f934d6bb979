// What browser tests drive inside a page: the pages' own client and bridge over a fake shell.
export { ApiClient } from "../../shared/api";
export { createPlatform, installFakeShell, pageTransport } from "../../shared/platform";
