// What the browser test files share: one browser per file, pages opened with the fake host or a stub
// bridge and checked for errors, dialogs and requests when each test ends, and readers of the page.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { dump } from "../../src/host/json";
import type { FileEntry } from "../../src/host/types";
import { resolve } from "../../src/naming/rules";
import { launch, open, type Opened, type Session } from "./browser";

export const SMALL = { width: 520, height: 640 };
export const LARGE = { width: 680, height: 820 };
export const POLL = { timeout: 30_000, interval: 50 };

// Registers the file's hooks; the function it returns opens a page for the current test.
export function use_browser(): (query: string, size?: { width: number; height: number }, init?: () => void) => Promise<Page> {
    let session: Session;
    let opened: Opened[] = [];

    beforeAll(async () => {
        session = await launch();
    });

    afterAll(async () => {
        await session?.close();
    });

    afterEach(async () => {
        const all = opened;
        opened = [];
        for (const o of all) {
            await o.page.close();
            // Whatever a test did: no script error, no dialog, nothing fetched.
            expect(o.errors, "page errors").toEqual([]);
            expect(o.dialogs, "dialogs").toEqual([]);
            expect(o.requests, "requests").toEqual([]);
        }
    });

    return async (query, size = LARGE, init) => {
        const o = await open(session, query, size, init);
        opened.push(o);
        return o.page;
    };
}

export interface RowInfo {
    id: number;
    state: string;
    from: string;
    to: string;
    dir: boolean; // the "MP3/" prefix shows
    status: string;
    missing: string;
    message: string;
    detail: string;
}

// The rows that have elements, in document order.
export function rows(page: Page): Promise<RowInfo[]> {
    return page.$$eval("li.row", (lis) =>
        lis.map((li) => {
            const q = (sel: string) => li.querySelector(sel);
            return {
                id: Number((li as HTMLElement).dataset.id),
                state: (li as HTMLElement).dataset.state ?? "",
                from: q(".from-first")!.textContent! + q(".from")!.textContent!,
                to: q(".new")!.textContent!,
                dir: getComputedStyle(q(".dir")!).display !== "none",
                status: q(".state")!.textContent!,
                missing: q(".missing")?.textContent ?? "",
                message: q(".message")!.textContent!,
                detail: q(".detail")!.textContent!,
            };
        }),
    );
}

export const text = (page: Page, selector: string) => page.$eval(selector, (e) => e.textContent ?? "");
export const visible = (page: Page, selector: string) => page.isVisible(selector);
export const calls = (page: Page, op: string) =>
    page.evaluate((op) => window.fakeHost!.calls.filter((c) => c.op === op).map((c) => c.args), op);

// With pick=hold: lets the fake host answer the listings it holds, and says how many there were.
export const release = (page: Page) => page.evaluate(() => window.fakeHost!.release());

export async function add_canned(page: Page, count = 10): Promise<void> {
    await page.getByRole("button", { name: "Add files…" }).first().click();
    await expect.poll(() => page.locator("li.row").count(), POLL).toBe(count);
}

// Opens the panel of what the MP3s carry (the checkboxes behind "MP3 tags and level…").
export async function open_tag_choices(page: Page): Promise<void> {
    if ((await page.getAttribute("#mp3-choices", "aria-expanded")) !== "true") await page.click("#mp3-choices");
    await expect.poll(() => page.isVisible("#keep-tags"), POLL).toBe(true);
}

// The script text the program evaluates to hand the page a listing.
export function host_add(page: Page, entries: FileEntry[]): Promise<unknown> {
    return page.evaluate(`App.addFiles(${dump(entries as never)})`);
}

export function entry(name: string, path = `/music/${name}`, size = 1234): FileEntry {
    return { name, path, size, parts: resolve(name) };
}

// Records which elements the next script changes: the nearest element with an id, or the row.
export async function changed_by(page: Page, script: string): Promise<string[]> {
    return page.evaluate(async (script) => {
        const seen = new Set<string>();
        const observer = new MutationObserver((records) => {
            for (const r of records) {
                const node = r.target.nodeType === Node.ELEMENT_NODE ? (r.target as Element) : r.target.parentElement!;
                const row = node.closest("li.row") as HTMLElement | null;
                seen.add(row ? `row ${row.dataset.id}` : `#${node.closest("[id]")!.id}`);
            }
        });
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        (0, eval)(script);
        await Promise.resolve();
        observer.disconnect();
        return [...seen].sort();
    }, script);
}

// The element's box in the window.
export function box(page: Page, selector: string): Promise<{ left: number; top: number; right: number; bottom: number }> {
    return page.$eval(selector, (e) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    });
}

export const overlap = (a: { left: number; top: number; right: number; bottom: number }, b: typeof a) =>
    a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// What has the keyboard's focus: its id, "row N" for a row, else its tag.
export const focused = (page: Page) =>
    page.evaluate(() => {
        const e = document.activeElement as HTMLElement;
        return e.id || (e.dataset.id ? `row ${e.dataset.id}` : e.tagName.toLowerCase());
    });

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// axe-core's findings of serious or critical impact, as "rule: target" lines.
export async function accessibility_faults(page: Page): Promise<string[]> {
    // Colours are judged as they end up, not halfway through a transition (Start becoming usable).
    await page.evaluate(() =>
        Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => null))),
    );
    await page.evaluate(AXE);
    return page.evaluate(async () => {
        type Finding = { id: string; impact: string; nodes: { target: string[] }[] };
        type Axe = { run(o: object): Promise<{ violations: Finding[]; passes: Finding[] }> };
        const result = await (window as unknown as { axe: Axe }).axe.run({ resultTypes: ["violations"] });
        if (!result.passes.some((p) => p.id === "button-name")) return ["axe did not check the buttons"];
        return result.violations
            .filter((v) => v.impact === "serious" || v.impact === "critical")
            .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`));
    });
}
