// Where users look first, at the window's narrowest, its default and a very wide size: the bottom bar in
// every state it goes through (one layout: nothing out of the window, nothing moving from state to state),
// long names on two lines, each row's folder on a wide window, and the highlight while files are dragged
// over the window.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { dump } from "../../src/host/json";
import { screenshot } from "./browser";
import { LARGE, POLL, SMALL, add_canned, host_add, entry, rows, text, use_browser, visible } from "./pages";

const page_with = use_browser();
const WIDE = { width: 2560, height: 1440 };
const SIZES = [SMALL, LARGE, WIDE];

interface Box {
    left: number;
    top: number;
    right: number;
    bottom: number;
}

interface Bar {
    height: number;
    settings: Box; // the output choice and files at once
    action: Box; // Start or Stop, whichever shows
    outside: string[]; // controls (with their focus rings) not wholly in the window, or whose text overflows
}

// The bottom bar as it stands: its height, where its fixed parts are, and what does not fit.
function bar(page: Page): Promise<Bar> {
    return page.evaluate(() => {
        const box = (e: Element) => {
            const r = e.getBoundingClientRect();
            return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        };
        const RING = 4; // the focus ring's width and offset
        const outside: string[] = [];
        const footer = document.querySelector(".bottom")!;
        for (const e of footer.querySelectorAll<HTMLElement>("button, label, input, .status, legend")) {
            const r = e.getBoundingClientRect();
            if (r.width === 0 && r.height === 0) continue; // not shown
            const ring = e.matches("button, input") ? RING : 0;
            const name = e.id || e.textContent!.trim().slice(0, 30);
            if (r.left - ring < 0 || r.right + ring > innerWidth || r.bottom + ring > innerHeight) outside.push(name);
            if (e.matches("button") && e.scrollWidth > e.clientWidth + 1) outside.push(`${name} (text cut)`);
        }
        const action = [...footer.querySelectorAll<HTMLElement>("#start, #stop")].find((b) => !b.hidden)!;
        return {
            height: footer.getBoundingClientRect().height,
            settings: box(footer.querySelector(".settings")!),
            action: box(action),
            outside,
        };
    });
}

describe("the bottom bar", () => {
    it.each(SIZES)("keeps one layout in every state at %j", async (size) => {
        const page = await page_with("fakehost&stall=0&cores=8", size);
        await expect.poll(() => visible(page, "#cores"), POLL).toBe(true);
        const seen: [string, Bar][] = [];
        const look = async (state: string) => {
            seen.push([state, await bar(page)]);
            await screenshot(page, `bar-${state}-${size.width}x${size.height}`);
        };
        await look("empty");
        await add_canned(page);
        await look("idle");
        await page.click("#start");
        await expect.poll(() => visible(page, "#stop"), POLL).toBe(true);
        await page.evaluate("App.progress(1, 0); App.progress(1, 42)");
        await look("running");
        await page.evaluate("App.fileDone(1)");
        await page.click("#stop");
        await expect.poll(() => text(page, "#status"), POLL).toBe("Stopped after 1 of 10 files.");
        await look("stopped");
        await page.click("#start");
        await expect.poll(() => visible(page, "#stop"), POLL).toBe(true);
        await page.evaluate(`
            for (let id = 2; id <= 10; ++id) {
                App.progress(id, 0);
                if (id === 6 || id === 10) App.fileError(id, "File not found");
                else App.fileDone(id);
            }
            App.allDone(${dump({ count: 9, converted: 5, renamed: 2, failed: 2, where: "the MP3 folder", mode: "folder", folderName: "" })})`);
        await expect.poll(() => text(page, "#start"), POLL).toBe("Retry 2 failed");
        expect(await visible(page, "#show-failed")).toBe(true);
        expect(await visible(page, "#reveal")).toBe(true);
        await look("failed");
        // The longest label Start has: new files beside failed ones, of both kinds.
        await host_add(page, [entry("New - One.wav"), entry("New - Two.mp3")]);
        expect(await text(page, "#start")).toBe("Start 2, retry 2");
        await look("failed-and-new");

        for (const [state, b] of seen) expect(b.outside, state).toEqual([]);
        // Nothing moves from state to state: the bar's height, the settings and Start's right edge.
        const [, first] = seen[0];
        for (const [state, b] of seen) {
            expect(b.height, state).toBe(first.height);
            expect(b.settings, state).toEqual(first.settings);
            expect(b.action.right, state).toBe(first.action.right);
            expect(b.action.top, state).toBe(first.action.top);
        }
    });

    it("shows the hint of a control of the bar above the bar, over nothing of it", async () => {
        const page = await page_with("fakehost&tick=60&cores=8", SMALL);
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => visible(page, "#stop"), POLL).toBe(true);
        await page.locator("#cores").hover();
        await expect.poll(() => visible(page, "#tip"), POLL).toBe(true);
        expect(await text(page, "#tip")).toBe("Convert several files at the same time, one on each core");
        const [tip, footer] = await page.evaluate(() =>
            ["#tip", ".bottom"].map((s) => document.querySelector(s)!.getBoundingClientRect().toJSON() as Box),
        );
        expect(tip.bottom).toBeLessThanOrEqual(footer.top);
        await screenshot(page, "tip-cores-520x640");
    });
});

describe("long names", () => {
    it("take a second line instead of hiding what tells them apart; a wide window shows each file's folder", async () => {
        const names = [
            "The Cold Front - Northern Lights Over the Harbour demo2 mix1 master1.wav",
            "Nightjar - Hollow Ridge Sessions Part Two demo1.wav",
            "Nightjar - Hollow Ridge Sessions Part Three demo1.wav",
        ];
        for (const [size, folders] of [
            [SMALL, false],
            [LARGE, false],
            [WIDE, true],
        ] as const) {
            const page = await page_with("fakehost&stall=0", size);
            await host_add(page, [
                ...names.map((n) => entry(n, `/home/ada/Music/Sessions/${n}`)),
                entry("Short - One.wav", "/home/ada/Music/Sessions/Live/Short - One.wav"),
            ]);
            await screenshot(page, `long-names-${size.width}x${size.height}`);
            // Every name is whole on the screen: nothing shortened, each line within its row.
            const shown = await page.$$eval("li.row", (lis) =>
                lis.map((li) => {
                    const row = li.getBoundingClientRect();
                    const cut = [...li.querySelectorAll<HTMLElement>(".first, .head, .tail")].some(
                        (e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().bottom > row.bottom,
                    );
                    const folder = li.querySelector<HTMLElement>(".folder")!;
                    return { cut, folder: folder.offsetWidth ? folder.textContent : null };
                }),
            );
            expect(shown.map((s) => s.cut)).toEqual([false, false, false, false]);
            const to = (await rows(page)).map((r) => r.to);
            expect(to.slice(0, 3)).toEqual([
                "The Cold Front—Northern Lights Over the Harbour (demo2—mix1—master1).mp3",
                "Nightjar—Hollow Ridge Sessions Part Two (demo1).mp3",
                "Nightjar—Hollow Ridge Sessions Part Three (demo1).mp3",
            ]);
            expect(shown.map((s) => s.folder)).toEqual(
                folders ? ["Sessions", "Sessions", "Sessions", "Sessions/Live"] : [null, null, null, null],
            );
            if (size === SMALL) {
                // The labels and ".mp3" stay together at the end of the second line.
                const tails = await page.$$eval("li.row .new .tail", (e) => e.slice(0, 3).map((t) => t.textContent!.trim()));
                expect(tails).toEqual(["(demo2—mix1—master1).mp3", "(demo1).mp3", "(demo1).mp3"]);
            }
        }
    });
});

describe("dragging files over the window", () => {
    // A drag as WebKitGTK shows one from the desktop: a list of URIs, no "Files".
    const drag = (page: Page, type: "dragenter" | "dragleave" | "drop") =>
        page.evaluate((type) => {
            const dt = new DataTransfer();
            dt.setData("text/uri-list", "file:///home/ada/Music/a.wav\r\n");
            const event = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
            document.getElementById("list")!.dispatchEvent(event);
        }, type);
    const highlighted = (page: Page) => page.$eval("#app", (e) => e.classList.contains("is-dragging"));

    it("highlights the drop zone, and a list already full, until the drag leaves or drops", async () => {
        const page = await page_with("fakehost&stall=0");
        await drag(page, "dragenter");
        expect(await highlighted(page)).toBe(true);
        const border = () => page.$eval("#drop", (e) => getComputedStyle(e).borderTopColor);
        await expect.poll(border, POLL).toBe("rgb(232, 195, 114)");
        await screenshot(page, "drag-empty-680x820");
        await drag(page, "dragleave");
        expect(await highlighted(page)).toBe(false);

        await add_canned(page);
        await drag(page, "dragenter");
        expect(await visible(page, ".drop-overlay")).toBe(true);
        await screenshot(page, "drag-list-680x820");
        await drag(page, "drop");
        expect(await highlighted(page)).toBe(false);
        expect(await visible(page, ".drop-overlay")).toBe(false);
    });
});
