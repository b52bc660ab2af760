// The watched folder against the stand-in host: the folder chosen in the program's dialog, the switch (kept
// between runs, and on again at the next start), a row for each file that arrives with its progress and
// result, "Convert what is there now", and the stop message when the folder goes away; checked by axe,
// with screenshots at both sizes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { LARGE, POLL, SMALL, accessibility_faults, calls, rows, text, use_browser, visible } from "./pages";

const page_with = use_browser();

const switched = (page: Page) => page.getAttribute("#watch-switch", "aria-checked");
const bounce = (page: Page, ...names: string[]) =>
    page.evaluate((names) => names.forEach((n) => window.fakeHost!.bounce(n)), names);
const finished = (page: Page) => rows(page).then((all) => all.map((r) => [r.from, r.state, r.to]));

async function watch_on(page: Page): Promise<void> {
    await expect.poll(() => visible(page, "#watch-pick"), POLL).toBe(true);
    await page.click("#watch-pick");
    await expect.poll(() => switched(page), POLL).toBe("true");
}

describe("watched folder", () => {
    it("is chosen, switched on and off and kept so, and every file that arrives becomes a row", async () => {
        const page = await page_with("fakehost&tick=5", LARGE);
        await expect.poll(() => text(page, "#watch-state"), POLL).toBe("New bounces there become MP3s by themselves");
        await watch_on(page);
        expect(await text(page, "#watch-verb")).toBe("Watching");
        expect(await text(page, "#watch-folder")).toBe("Bounces");
        expect(await calls(page, "watch_start")).toEqual([[{ mode: "folder", jobs: 1, subfolders: false, existing: false }]]);
        expect(await calls(page, "save_settings")).toContainEqual([{ watchOn: true }]);

        await bounce(page, "Band - Late Night mix3.wav", "Band - Intro demo1.wav");
        await expect.poll(() => finished(page), POLL).toEqual([
            ["Band - Late Night mix3.wav", "done", "Band—Late Night (mix3).mp3"],
            ["Band - Intro demo1.wav", "done", "Band—Intro (demo1).mp3"],
        ]);
        expect(await text(page, "#watch-state")).toBe("2 converted");
        expect(await page.isEnabled("#start")).toBe(false); // nothing left for a batch
        // What is in the folder now: one more row.
        await page.click("#watch-existing");
        await expect.poll(() => finished(page), POLL).toContainEqual([
            "Band - Old Take demo2.wav",
            "done",
            "Band—Old Take (demo2).mp3",
        ]);
        expect(await accessibility_faults(page)).toEqual([]);
        await screenshot(page, "watch-680x820");
        // With its subfolders: watched anew, its files numbered anew, each a row of its own.
        await page.click("#watch-subfolders");
        await expect.poll(() => calls(page, "watch_start"), POLL).toHaveLength(2);
        expect((await calls(page, "watch_start"))[1]).toEqual([{ mode: "folder", jobs: 1, subfolders: true, existing: false }]);
        await expect.poll(() => switched(page), POLL).toBe("true");
        await bounce(page, "Band - Outro mix1.wav");
        await expect.poll(() => finished(page), POLL).toHaveLength(4);
        expect((await finished(page))[0]).toEqual(["Band - Late Night mix3.wav", "done", "Band—Late Night (mix3).mp3"]);

        // Off; on again; and on at the next start, as the program keeps it.
        await page.click("#watch-switch");
        await expect.poll(() => switched(page), POLL).toBe("false");
        expect(await calls(page, "watch_stop")).toHaveLength(1);
        expect(await text(page, "#watch-verb")).toBe("Watch");
        expect(await text(page, "#watch-state")).toBe("Off");
        await page.click("#watch-switch");
        await expect.poll(() => switched(page), POLL).toBe("true");
        // The program has kept it before the page goes (the switch shows on while the call is under way).
        const kept = () =>
            page.evaluate(() => JSON.parse(sessionStorage.getItem("velmora-fakehost-settings") ?? "{}").watchOn);
        await expect.poll(kept, POLL).toBe(true);
        await page.reload();
        await expect.poll(() => calls(page, "watch_start"), POLL).toEqual([
            [{ mode: "folder", jobs: 1, subfolders: true, existing: false }],
        ]);
        await expect.poll(() => switched(page), POLL).toBe("true");
        expect(await text(page, "#watch-folder")).toBe("Bounces");
    });

    it("offers what arrived while it was off, says what it took and skipped, and the folders left out", async () => {
        const page = await page_with("fakehost&tick=5&offer=3&skipped=16&limit=12", LARGE);
        await watch_on(page);
        await expect.poll(() => visible(page, "#watch-offer"), POLL).toBe(true);
        expect(await text(page, "#watch-offer")).toBe("3 bounces arrived while the watch was off: convert them");
        await expect.poll(() => text(page, "#note-text"), POLL).toBe(
            "12 folders in /home/ada/Music/Bounces are not watched: the system's limit of watched folders is reached. Raise fs.inotify.max_user_watches to watch them.",
        );
        expect(await accessibility_faults(page)).toEqual([]);
        await screenshot(page, "watch-offer-680x820");
        await page.click("#watch-offer-take");
        expect(await visible(page, "#watch-offer")).toBe(false);
        expect(await calls(page, "watch_offered")).toEqual([[]]);
        await expect.poll(() => finished(page), POLL).toEqual([
            ["Band - While Off 1 mix1.wav", "done", "Band—While Off 1 (mix1).mp3"],
            ["Band - While Off 2 mix1.wav", "done", "Band—While Off 2 (mix1).mp3"],
            ["Band - While Off 3 mix1.wav", "done", "Band—While Off 3 (mix1).mp3"],
        ]);
        await page.click("#watch-existing");
        await expect.poll(() => text(page, "#note-text"), POLL).toBe("Converting 1 file in Bounces; 16 converted before, skipped.");
        await expect.poll(() => finished(page), POLL).toHaveLength(4);
    });

    it("keeps one row for a bounce made again or renamed, counted once", async () => {
        const page = await page_with("fakehost&tick=5", SMALL);
        await watch_on(page);
        await bounce(page, "Band - Take (rendering).wav");
        await expect.poll(() => finished(page), POLL).toEqual([["Band - Take (rendering).wav", "done", "Band—Take (rendering).mp3"]]);
        // Written again, then renamed: the same row each time.
        await page.evaluate(() => window.fakeHost!.bounce("Band - Take (rendering).wav", 1));
        await page.evaluate(() => window.fakeHost!.bounce("Band - Song.wav", 1));
        await expect.poll(() => finished(page), POLL).toEqual([["Band - Song.wav", "done", "Band—Song.mp3"]]);
        expect(await text(page, "#watch-state")).toBe("1 converted");
    });

    it("shows on a file's row what its result lacks", async () => {
        const page = await page_with("fakehost&tick=2", LARGE);
        await watch_on(page);
        await bounce(page, "Band - Song (damaged cover).wav");
        await expect.poll(() => rows(page).then((all) => all.map((r) => [r.state, r.message])), POLL).toEqual([
            ["done", "cover left out: damaged"],
        ]);
    });

    it("says why when the folder goes away, and can be switched on again", async () => {
        const page = await page_with("fakehost&tick=5", SMALL);
        await watch_on(page);
        await bounce(page, "Band - Late Night mix3.wav");
        await expect.poll(() => finished(page), POLL).toEqual([["Band - Late Night mix3.wav", "done", "Band—Late Night (mix3).mp3"]]);
        await page.evaluate(() => window.fakeHost!.unplug());
        await expect.poll(() => text(page, "#note-text"), POLL).toBe(
            "Watching stopped: /home/ada/Music/Bounces was removed. Switch it on again once the folder is back.",
        );
        expect(await switched(page)).toBe("false");
        expect(await visible(page, "#watch-existing")).toBe(false);
        expect(await accessibility_faults(page)).toEqual([]);
        await screenshot(page, "watch-gone-520x640");
        await page.click("#watch-switch");
        await expect.poll(() => switched(page), POLL).toBe("true");
        expect(await calls(page, "watch_start")).toHaveLength(2);
    });
});
