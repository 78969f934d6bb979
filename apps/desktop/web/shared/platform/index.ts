// The bridge to the native side. Every page builds one `platform` when it starts and hands it on;
// it is the only place that names native commands and events.
//
//   createPlatform({transport, ...})   the platform record: os, capture, mascot, mainWindow,
//                                      deepLinks, links, clipboard, secureStore, settings,
//                                      loginItem, freeze, usage, auth, updates
//   pageTransport()                    the shell's page interface (window.__VL_IPC__)
//   FakeShell / installFakeShell       an in-memory shell for tests and plain browsers
//   DeviceSettings, normaliseSettings  the per-computer settings record and its reading rules
//   normaliseChord, normaliseKeys,     lecture-key chords: normal form and how they are shown
//   showChord
//   webLink                            which links the pages may open
//   smokeRecordSeconds                 the start-up question of the smoke test
export * from "./platform";
export * from "./records";
export * from "./settings";
export { defaultKeys, normaliseChord, normaliseKeys, showChord } from "./chords";
export { microphonePrivacy, webLink } from "./links";
export { osFromUserAgent } from "./os";
export { browserHost, type PageHost, type Presence } from "./presence";
export { ipcTransport, nativeError, pageTransport, type PageIpc, type Transport, type Unlisten } from "./transport";
export { updaterPlugin, type UpdateFound, type UpdaterPlugin } from "./updater";
export { FakeShell, installFakeShell, type FakeCall, type FakeHandler } from "./fake-shell";
