import { chromium } from "playwright-core";
import { pathToFileURL } from "node:url";
const url = pathToFileURL(process.cwd() + "/dist/index.html").href;
const b = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox","--disable-gpu","--disable-quic","--no-first-run","--disable-background-networking","--disable-component-update","--disable-sync"] });
for (const [w,h] of [[680,820],[520,640]]) {
  const ctx = await b.newContext({ viewport: { width: w, height: h } });
  const p = await ctx.newPage();
  p.on("pageerror", e => console.log("ERR", e));
  p.on("console", m => console.log("console", m.text()));
  await p.goto(url + "?fakehost&tick=40&stall=14" + (process.argv[2]||""));
  await p.waitForTimeout(300);
  await p.screenshot({ path: `/tmp/s-empty-${w}.png` });
  await p.click("#add");
  await p.waitForTimeout(100);
  await p.screenshot({ path: `/tmp/s-reading-${w}.png` });
  await p.waitForSelector("li.row");
  await p.screenshot({ path: `/tmp/s-list-${w}.png` });
  await p.click("#start");
  await p.waitForTimeout(700);
  await p.screenshot({ path: `/tmp/s-run-${w}.png` });
  await ctx.close();
}
await b.close();
