import { chromium } from "playwright-core";
import { answerService, apiHost, median, servePages, shellScript, shownAt, withBuiltPages } from "./home";

// Opening the settings sheet on its General tab until all its rows are shown and usable, against
// the home screen's first showing (navigation start to a class cover) in the same page and run.

// In the page: presses Ctrl+, and answers the milliseconds until the General tab's rows are up.
function openSettings(): Promise<number> {
  const t0 = performance.now();
  window.dispatchEvent(new KeyboardEvent("keydown", { key: ",", code: "Comma", ctrlKey: true, bubbles: true }));
  return new Promise((resolve) => {
    const look = () => {
      const mic = document.querySelector<HTMLSelectElement>('select[aria-label="Microphone"]');
      const switches = document.querySelectorAll<HTMLButtonElement>('[role="switch"]:enabled');
      const version = [...document.querySelectorAll("p")].some((p) => p.textContent === "Version");
      if (mic && !mic.disabled && switches.length === 2 && version) resolve(performance.now() - t0);
      else requestAnimationFrame(look);
    };
    look();
  });
}

export async function settingsBench(): Promise<void> {
  const { home, sheet } = await withBuiltPages(async (dist) => {
    const { origin, close } = await servePages(dist);
    const shell = await shellScript();
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu", "--host-resolver-rules=MAP * 127.0.0.1"] });
    const times = { home: [] as number[], sheet: [] as number[] };
    try {
      for (let run = 0; run < 15; run++) {
        const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
        await page.addInitScript(shell);
        await page.route(`https://${apiHost}/**`, answerService);
        await page.goto(`${origin}/`);
        times.home.push(await shownAt(page));
        times.sheet.push(await page.evaluate(openSettings));
        await page.close();
      }
    } finally {
      await browser.close();
      close();
    }
    return { home: median(times.home), sheet: median(times.sheet) };
  });
  console.log(`settings General shown: ${sheet.toFixed(0)} ms median; home shown: ${home.toFixed(0)} ms median`);
  console.log(`ratio: settings sheet over home ${(sheet / home).toFixed(2)} (target at most 1.5)`);
}
