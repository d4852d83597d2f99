// Drives the status page in Debian's headless Chromium through playwright-core and prints, as
// JSON, what it saw: the tiles before and after the machine moved, the layout at a phone's and a
// desktop's width, and the first listed workout's files downloaded into OUTFOLDER.
// With --shot FILE it only takes a picture of the page at a phone's size; with --views N SECONDS
// it keeps N pages open for that long, each with its own live stream, and prints how many
// live updates each received.
//
//   node webpage.mjs NODEFOLDER URL OUTFOLDER [--shot FILE | --views N SECONDS]
// NODEFOLDER holds node_modules with playwright-core; the browser is
// $KESTRUN_CHROMIUM, else chromium on PATH.
import { execFileSync } from "node:child_process";
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { pathToFileURL } from "node:url";

const [nodeFolder, url, outFolder, shotFlag, shotFile, viewSeconds] = process.argv.slice(2);
const load = (p) => import(pathToFileURL(join(nodeFolder, "node_modules", p)).href);
const { chromium } = await load("playwright-core/index.mjs");

function browserPath() {
  if (process.env.KESTRUN_CHROMIUM) return process.env.KESTRUN_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch (e) { /* the next name */ }
  }
  throw new Error("no chromium on PATH (Debian's package chromium)");
}

// The browser's own traffic stays off: this machine may have no network at all.
const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const profile = mkdtempSync(join(tmpdir(), "kestrun-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: browserPath(), headless: true, args, acceptDownloads: true,
  viewport: { width: 360, height: 740 }, deviceScaleFactor: shotFlag === "--shot" ? 2 : 1,
});
const out = {};
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(30000);
  const consoleErrors = [];
  page.on("pageerror", (e) => consoleErrors.push(String(e)));
  const outside = [];
  page.on("request", (r) => { if (!r.url().startsWith(url)) outside.push(r.url()); });
  if (shotFlag === "--views") {
    const pages = [];
    for (let i = 0; i < Number(shotFile); ++i) {
      const p = i === 0 ? page : await context.newPage();
      await p.goto(url);
      await p.evaluate(() => { window.updates = 0; new MutationObserver(() => ++window.updates)
        .observe(document.body, { attributes: true, attributeFilter: ["data-updated"] }); });
      pages.push(p);
    }
    await new Promise((r) => setTimeout(r, Number(viewSeconds) * 1000));
    out.updates = await Promise.all(pages.map((p) => p.evaluate(() => window.updates)));
    process.stdout.write(JSON.stringify(out));
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    process.exit(0);
  }
  await page.goto(url);
  await page.waitForSelector("#tile-speed .value");
  await page.waitForFunction(() => document.querySelector("#state")?.dataset.state === "connected");

  if (shotFlag === "--shot") {
    // Moving, with a few points on the chart, and the workouts listed.
    await page.waitForFunction(() => parseFloat(document.querySelector("#tile-speed .value").textContent) > 2);
    await page.waitForTimeout(3000);
    await page.screenshot({ path: shotFile, fullPage: false });
    out.shot = shotFile;
  } else {
    const tile = (key) => page.$eval(`#tile-${key} .value`, (e) => e.textContent);
    out.readOnly = await page.$eval(".readonly", (e) => e.textContent);
    out.state = await page.$eval("#state", (e) => e.textContent);
    out.machine = await page.$eval("#machine-name", (e) => e.textContent);
    out.centrals = await page.$$eval("#centrals li", (l) => l.map((e) => e.textContent));
    out.before = { speed: await tile("speed"), elapsed: await tile("elapsed"), distance: await tile("distance") };
    // The tiles follow the machine: the time moves on and the belt covers ground.
    await page.waitForFunction((t) => document.querySelector("#tile-elapsed .value").textContent !== t,
      out.before.elapsed);
    await page.waitForFunction((d) => document.querySelector("#tile-distance .value").textContent !== d,
      out.before.distance);
    out.after = { speed: await tile("speed"), elapsed: await tile("elapsed"), distance: await tile("distance") };
    out.live = await page.$eval("#live", (e) => e.textContent);
    await page.waitForFunction(() => document.querySelector("#strap").textContent.includes(":"));
    out.strap = await page.$eval("#strap", (e) => e.textContent);
    out.workoutState = await page.$eval("#workout-state", (e) => e.textContent);

    const layout = async () => page.evaluate(() => {
      const tiles = [...document.querySelectorAll(".tile")].map((t) => t.getBoundingClientRect());
      const firstRow = tiles.filter((r) => Math.abs(r.top - tiles[0].top) < 2).length;
      const cards = [...document.querySelectorAll(".card, .tile")].map((c) => c.getBoundingClientRect());
      return {
        width: innerWidth,
        scrollWidth: document.documentElement.scrollWidth,
        tilesPerRow: firstRow,
        outside: cards.filter((r) => r.left < 0 || r.right > innerWidth + 0.5).length,
        smallestFont: Math.min(...[...document.querySelectorAll("body *")]
          .filter((e) => e.childNodes.length && [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
          .map((e) => parseFloat(getComputedStyle(e).fontSize))),
      };
    });
    out.phone = await layout();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.waitForTimeout(300);
    out.desktop = await layout();

    // The first listed workout, by its links.
    await page.waitForSelector("#workouts a.fit");
    out.workouts = await page.$$eval("#workouts tbody tr", (r) => r.length);
    const fitLink = await page.$eval("#workouts a.fit", (a) => a.getAttribute("href"));
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#workouts a.fit")]);
    const saved = join(outFolder, download.suggestedFilename());
    await download.saveAs(saved);
    out.fit = { href: fitLink, name: download.suggestedFilename(), saved };
    const [tcx] = await Promise.all([page.waitForEvent("download"), page.click("#workouts a.tcx")]);
    const tcxSaved = join(outFolder, tcx.suggestedFilename());
    await tcx.saveAs(tcxSaved);
    out.tcx = { name: tcx.suggestedFilename(), head: readFileSync(tcxSaved, "utf8").slice(0, 200) };
  }
  out.pageErrors = consoleErrors;
  out.outside = outside;
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(out));
