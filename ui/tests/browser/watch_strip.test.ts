// The watched folder's second line against the stand-in host: where the watch's MP3s go (the choice it
// runs with, the folder's name for "into"), and its artist for the files whose name gives none (cleaned,
// kept, sent with watch_start, in the rows' names, and still sent by a batch that takes a row the watch
// left unfinished); checked by axe, with screenshots at 520, 680 and 1280 px that keep the line in the
// window.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { LARGE, POLL, SMALL, accessibility_faults, box, calls, rows, text, use_browser, visible } from "./pages";

const page_with = use_browser();
const WIDE = { width: 1280, height: 820 };

const switched = (page: Page) => page.getAttribute("#watch-switch", "aria-checked");
const bounce = (page: Page, ...names: string[]) =>
    page.evaluate((names) => names.forEach((n) => window.fakeHost!.bounce(n)), names);
const finished = (page: Page) => rows(page).then((all) => all.map((r) => [r.from, r.state, r.to]));
const kept = (page: Page) =>
    page.evaluate(() => JSON.parse(sessionStorage.getItem("velmora-fakehost-settings") ?? "{}").watchArtist);

async function watch_on(page: Page): Promise<void> {
    await expect.poll(() => visible(page, "#watch-pick"), POLL).toBe(true);
    await page.click("#watch-pick");
    await expect.poll(() => switched(page), POLL).toBe("true");
}

// The strip's controls lie inside the window, none over another.
async function fits(page: Page, width: number): Promise<void> {
    const parts = ["#watch-switch", "#watch-folder", "#watch-where", "#watch-artist"];
    const boxes = await Promise.all(parts.map((p) => box(page, p)));
    for (const [i, b] of boxes.entries()) {
        expect(b.left, parts[i]).toBeGreaterThanOrEqual(0);
        expect(b.right, parts[i]).toBeLessThanOrEqual(width);
    }
    const where = boxes[2];
    const field = boxes[3];
    expect(where.right <= field.left || where.bottom <= field.top, "where and the artist apart").toBe(true);
}

describe("the watch's strip", () => {
    it("says where the MP3s go, as the watch runs with it", async () => {
        const page = await page_with("fakehost&tick=5", SMALL);
        await watch_on(page);
        expect(await text(page, "#watch-where")).toBe("MP3s go into an \u201cMP3\u201d folder");
        // A choice made while it runs is the next watch's.
        await page.locator("label", { has: page.locator('input[value="next"]') }).click();
        expect(await text(page, "#watch-where")).toBe("MP3s go into an \u201cMP3\u201d folder");
        await page.click("#watch-switch");
        await expect.poll(() => switched(page), POLL).toBe("false");
        expect(await text(page, "#watch-where")).toBe("MP3s go beside the originals");
        // Into one folder: its name.
        await page.locator("#into-choice").click();
        await expect.poll(() => text(page, "#watch-where"), POLL).toBe("MP3s go into \u201cExports\u201d");
        await page.click("#watch-switch");
        await expect.poll(() => switched(page), POLL).toBe("true");
        expect((await calls(page, "watch_start"))[1]).toEqual([
            { mode: "into", jobs: 1, folder: "/home/ada/Music/Exports", subfolders: false, existing: false },
        ]);
        await bounce(page, "Band - Late Night mix3.wav");
        await expect.poll(() => finished(page), POLL).toEqual([["Band - Late Night mix3.wav", "done", "Band\u2014Late Night (mix3).mp3"]]);
        await fits(page, SMALL.width);
        expect(await accessibility_faults(page)).toEqual([]);
        await page.mouse.move(260, 400); // no tooltip over the strip
        await screenshot(page, "watch-strip-520x640");
    });

    it("gives its artist to the files without one, keeps it, and a batch that takes a row sends it", async () => {
        const page = await page_with("fakehost&tick=5", LARGE);
        await watch_on(page);
        await page.fill("#watch-artist", "  The/Band ");
        await page.press("#watch-artist", "Enter");
        // Cleaned as the program cleans it, kept, and the watch runs on with it.
        expect(await page.inputValue("#watch-artist")).toBe("The-Band");
        await expect.poll(() => kept(page), POLL).toBe("The-Band");
        await expect.poll(() => calls(page, "watch_start"), POLL).toHaveLength(2);
        expect((await calls(page, "watch_start"))[1]).toEqual([
            { mode: "folder", jobs: 1, subfolders: false, existing: false, artist: "The-Band" },
        ]);
        await expect.poll(() => switched(page), POLL).toBe("true");
        await bounce(page, "Late Night mix3.wav", "Own - Tune.wav", "corrupt take.wav");
        await expect.poll(() => finished(page), POLL).toEqual([
            ["Late Night mix3.wav", "done", "The-Band\u2014Late Night (mix3).mp3"],
            ["Own - Tune.wav", "done", "Own\u2014Tune.mp3"],
            ["corrupt take.wav", "failed", "The-Band\u2014corrupt take.mp3"],
        ]);
        // Typing taken back with Escape: nothing kept, the watch left as it runs.
        await page.fill("#watch-artist", "Someone Else");
        await page.press("#watch-artist", "Escape");
        expect(await page.inputValue("#watch-artist")).toBe("The-Band");
        expect(await calls(page, "watch_start")).toHaveLength(2);
        expect(await accessibility_faults(page)).toEqual([]);
        await screenshot(page, "watch-strip-680x820");
        // The failed file, retried by a batch, keeps the name its row shows.
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        const [items] = (await calls(page, "start"))[0] as [{ path: string; artist?: string }[]];
        expect(items.map((i) => [i.path.slice(i.path.lastIndexOf("/") + 1), i.artist])).toEqual([["corrupt take.wav", "The-Band"]]);
        // Kept: the next start's watch has it again.
        await page.reload();
        await expect.poll(() => calls(page, "watch_start"), POLL).toEqual([
            [{ mode: "folder", jobs: 1, subfolders: false, existing: false, artist: "The-Band" }],
        ]);
        expect(await page.inputValue("#watch-artist")).toBe("The-Band");
        // Emptied: none, and watch_start says nothing of an artist.
        await page.fill("#watch-artist", "");
        await page.press("#watch-artist", "Enter");
        await expect.poll(() => kept(page), POLL).toBe("");
        await expect.poll(() => calls(page, "watch_start"), POLL).toHaveLength(2);
        expect((await calls(page, "watch_start"))[1]).toEqual([{ mode: "folder", jobs: 1, subfolders: false, existing: false }]);
    });

    it("keeps to one line beside the watch on a wide window", async () => {
        const page = await page_with("fakehost&tick=5", WIDE);
        await watch_on(page);
        await page.fill("#watch-artist", "Nightjar");
        await page.press("#watch-artist", "Enter");
        await expect.poll(() => kept(page), POLL).toBe("Nightjar");
        await fits(page, WIDE.width);
        const where = await box(page, "#watch-where");
        const field = await box(page, "#watch-artist");
        expect(Math.abs(where.top + where.bottom - field.top - field.bottom)).toBeLessThan(8);
        expect(await accessibility_faults(page)).toEqual([]);
        await screenshot(page, "watch-strip-1280x820");
    });
});
