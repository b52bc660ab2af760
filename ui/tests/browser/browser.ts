// Debian's chromium, headless and quiet on the network, driven by playwright-core, on the built page.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";

export const PAGE = fileURLToPath(new URL("../../dist/index.html", import.meta.url));
// The same page with the stand-in for the program built in: what a query with "fakehost" opens.
export const FAKEHOST_PAGE = fileURLToPath(new URL("../../dist/fakehost/index.html", import.meta.url));
export const ARTIFACTS = fileURLToPath(new URL("../../../test-artifacts/", import.meta.url));
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

export interface Session {
    context: BrowserContext;
    close(): Promise<void>;
}

export async function launch(): Promise<Session> {
    // A fresh profile for every run: nothing from an earlier run or from the user's own browser.
    const profile = mkdtempSync(join(tmpdir(), "velmora-chromium-"));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM,
        headless: true,
        deviceScaleFactor: 1,
        args: [
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
        ],
    });
    return {
        context,
        async close() {
            await context.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}

export interface Opened {
    page: Page;
    dialogs: string[]; // alert/confirm/prompt texts seen (each is dismissed)
    errors: string[]; // uncaught page errors and console errors
    requests: string[]; // every request the page made other than for itself
}

// Opens the built page from its file: path with the given query (e.g. "fakehost&tick=10"; with "fakehost",
// the stand-in's page).
export async function open(
    session: Session,
    query: string,
    size = { width: 680, height: 820 },
    init?: () => void,
): Promise<Opened> {
    const page = await session.context.newPage();
    await page.setViewportSize(size);
    const opened: Opened = { page, dialogs: [], errors: [], requests: [] };
    page.on("dialog", (d) => {
        opened.dialogs.push(d.message());
        void d.dismiss();
    });
    page.on("pageerror", (e) => opened.errors.push(String(e)));
    page.on("console", (m) => {
        if (m.type() === "error") opened.errors.push(m.text());
    });
    const fake = new URLSearchParams(query).has("fakehost");
    const url = pathToFileURL(fake ? FAKEHOST_PAGE : PAGE).href + (query ? `?${query}` : "");
    page.on("request", (r) => {
        // The stand-in's tones are blob: URLs the page made itself: nothing is fetched for them.
        if (r.url() !== url && !r.url().startsWith("blob:")) opened.requests.push(r.url());
    });
    if (init) await page.addInitScript(init);
    await page.goto(url);
    return opened;
}

export async function screenshot(page: Page, name: string): Promise<string> {
    mkdirSync(ARTIFACTS, { recursive: true });
    const path = join(ARTIFACTS, `${name}.png`);
    await page.screenshot({ path });
    return path;
}
