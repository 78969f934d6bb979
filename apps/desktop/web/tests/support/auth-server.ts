import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { AuthRoutes, type AuthOptions } from "./auth-service";

// The sign-in routes alone on a loopback port, for the sign-in client's tests.
export interface RunningAuth {
  routes: AuthRoutes;
  origin: string;
  stop(): Promise<void>;
}

export async function startAuthService(options: Omit<AuthOptions, "origin"> = {}): Promise<RunningAuth> {
  let routes: AuthRoutes | undefined;
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    void routes!.handle(req, res, url).then((done) => {
      if (!done) res.writeHead(404).end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://localhost:${(server.address() as AddressInfo).port}`;
  routes = new AuthRoutes({ ...options, origin });
  return {
    routes,
    origin,
    stop: () =>
      new Promise<void>((resolve) => {
        routes!.releaseHanging();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
