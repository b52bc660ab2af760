import { chromium } from "playwright-core";
import { pathToFileURL } from "node:url";
const [,, query, out, w, h, action] = process.argv;
const b = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
const p = await b.newPage({ viewport: { width: +w, height: +h } });
p.on("console", (m) => { if (m.type() === "error") console.log("console:", m.text()); });
p.on("pageerror", (e) => console.log("pageerror:", String(e)));
await p.goto(pathToFileURL("/work/wt-24/ui/dist/fakehost/index.html").href + "?" + query);
await p.waitForTimeout(500);
if (action) { await eval(action); }
await p.screenshot({ path: out });
await b.close();
