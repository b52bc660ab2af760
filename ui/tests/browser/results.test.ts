// Where results go and where the page says they went: the output choice "into one folder" with the
// program's dialog, what the MP3s carry (kept and sent with Start), the summary's words for each choice,
// and finished rows that keep the destination they were written to whatever the choice says afterwards.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { LARGE, POLL, SMALL, add_canned, calls, entry, host_add, open_tag_choices, rows, text, use_browser, visible } from "./pages";

const page_with = use_browser();
const EXPORTS = "/home/ada/Music/Exports";

const into = (page: Page) => page.locator("#into-choice");
const status_done = (page: Page) => expect.poll(() => text(page, "#status"), POLL).toMatch(/^(All .* done|Done|[\d,]+ files?):/);
const start_args = async (page: Page, n = 0) => ((await calls(page, "start"))[n] as unknown[]).slice(1);

describe("into one folder", () => {
    it("is chosen in the program's dialog, shown by the folder's name, kept, and sent with Start", async () => {
        // Dismissed: the choice stays where it was.
        const dismissed = await page_with("fakehost&outdir=none");
        await expect.poll(() => visible(dismissed, "#into-choice"), POLL).toBe(true);
        expect(await text(dismissed, "#into-text")).toBe("Into one folder…");
        await into(dismissed).click();
        await expect.poll(() => calls(dismissed, "pick_output_folder"), POLL).toHaveLength(1);
        await expect.poll(() => dismissed.isChecked('input[value="folder"]'), POLL).toBe(true);
        expect(await calls(dismissed, "save_settings")).toEqual([]);

        const page = await page_with("fakehost&tick=5");
        await add_canned(page);
        await into(page).click();
        await expect.poll(() => text(page, "#into-text"), POLL).toBe("Into “Exports”");
        expect(await page.isChecked('input[value="into"]')).toBe(true);
        expect(await page.getAttribute("#into-choice", "data-tip")).toBe(
            `Every converted file into ${EXPORTS} (choose it again for another folder)`,
        );
        // The rows to convert show where they will go; MP3s are still renamed where they are.
        const seen = await rows(page);
        expect(seen.map((r) => [r.to, r.dir])).toContainEqual(["Nightfall—Glass Harbour (mix3).mp3", true]);
        expect(await page.$$eval("li.row:not(.rename) .dir", (d) => [...new Set(d.map((e) => e.textContent))])).toEqual([
            "Exports/",
        ]);
        expect(await page.$$eval("li.row.rename .dir", (d) => d.map((e) => getComputedStyle(e).display))).toEqual([
            "none",
            "none",
        ]);
        // What the MP3s carry: kept as chosen, and sent with Start beside the folder.
        await open_tag_choices(page);
        await page.click("#keep-tags");
        await page.click("#revision-title");
        await page.click("#retag");
        await expect.poll(() => calls(page, "save_settings"), POLL).toEqual([
            [{ mode: "into" }],
            [{ keepTags: true }],
            [{ revisionInTitle: true }],
            [{ retag: true }],
        ]);
        await page.click("#start");
        await status_done(page);
        expect(await start_args(page)).toEqual([
            "into",
            1,
            { folder: EXPORTS, keepTags: true, revisionInTitle: true, retag: true },
        ]);
        expect(await text(page, "#status")).toBe("10 files: 6 converted to MP3 in Exports, 2 renamed in place and 2 failed.");
        await screenshot(page, "into-done-680x820");

        // The next run opens with the same choices; choosing again picks another folder.
        await page.reload();
        await expect.poll(() => text(page, "#into-text"), POLL).toBe("Into “Exports”");
        expect(await page.isChecked('input[value="into"]')).toBe(true);
        expect(await page.isChecked("#keep-tags")).toBe(true);
        expect(await page.isChecked("#revision-title")).toBe(true);
        expect(await page.isChecked("#retag")).toBe(true);
        expect(await text(page, "#mp3-on")).toBe("3 on"); // the choices' button says so while they are hidden
        expect(await page.isVisible("#keep-tags")).toBe(false);
        await into(page).click();
        await expect.poll(() => calls(page, "pick_output_folder"), POLL).toHaveLength(1);
    });

    it("says why a folder cannot take the results, and starts nothing", async () => {
        const page = await page_with(`fakehost&tick=5&outdir=${encodeURIComponent("/media/usb/missing")}`, SMALL);
        await add_canned(page);
        await into(page).click();
        await expect.poll(() => text(page, "#into-text"), POLL).toBe("Into “missing”");
        await page.click("#start");
        await expect.poll(() => text(page, "#note"), POLL).toBe(
            "Could not start: Cannot put the results into /media/usb/missing: the folder does not exist",
        );
        expect((await rows(page)).every((r) => r.status === "Convert" || r.status === "Rename")).toBe(true);
        expect(await page.isEnabled("#start")).toBe(true);
        expect(await text(page, "#start")).toBe("Start 10 files"); // nothing was left over: nothing ran
        await screenshot(page, "into-refused-520x640");
    });

    it("sends nothing new when nothing new is chosen", async () => {
        const page = await page_with("fakehost&stall=0");
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        expect(await start_args(page)).toEqual(["folder"]);
    });
});

describe("where the results went", () => {
    // Seven songs of one project, each in a folder of its own, as a band's project folder holds them.
    const project = [1, 2, 3, 4, 5, 6, 7].map((n) => entry(`Band - Song ${n} mix1.wav`, `/music/Project/Take ${n}/Band - Song ${n} mix1.wav`));

    it.each([
        ["folder", "Into an “MP3” folder", "All 7 files done: 7 converted to MP3 in 7 MP3 folders."],
        ["next", "Beside the originals", "All 7 files done: 7 converted to MP3 beside the originals."],
        ["into", "Into one folder…", "All 7 files done: 7 converted to MP3 in Exports."],
    ])("says the truth for %s", async (_mode, choice, summary) => {
        const page = await page_with("fakehost&tick=2");
        await expect.poll(() => visible(page, "#into-choice"), POLL).toBe(true);
        await host_add(page, project);
        await page.getByRole("radio", { name: choice }).click();
        await page.click("#start");
        await status_done(page);
        expect(await text(page, "#status")).toBe(summary);
    });

    it("keeps each finished row's destination, numbered as written, whatever the choice says afterwards", async () => {
        const page = await page_with("fakehost&tick=2", LARGE);
        await expect.poll(() => visible(page, "#into-choice"), POLL).toBe(true);
        await host_add(page, [
            entry("Band - Song mix2.wav", "/music/a/Band - Song mix2.wav"),
            entry("Band - Song mix2.flac", "/music/b/Band - Song mix2.flac"),
            entry("Band - Old.mp3", "/music/b/Band - Old.mp3"),
            entry("missing - Gone.wav", "/music/b/missing - Gone.wav"),
        ]);
        await into(page).click();
        await expect.poll(() => text(page, "#into-text"), POLL).toBe("Into “Exports”");
        await page.click("#start");
        await status_done(page);
        const shown = async () => (await rows(page)).map((r) => [r.state, (r.dir ? "dir " : "") + r.to]);
        const dirs = () => page.$$eval("li.row", (lis) => lis.map((li) => li.querySelector(".dir")!.textContent));
        // The program's results: the second song took the next number in the folder.
        await expect.poll(shown, POLL).toEqual([
            ["done", "dir Band—Song (mix2).mp3"],
            ["done", "dir Band—Song (mix2) (2).mp3"],
            ["done", "Band—Old.mp3"],
            ["failed", "dir missing—Gone.mp3"],
        ]);
        expect(await dirs()).toEqual(["Exports/", "Exports/", "", "Exports/"]);
        // Another choice: only the row not done follows it.
        await page.getByRole("radio", { name: "Into an “MP3” folder" }).click();
        expect(await shown()).toEqual([
            ["done", "dir Band—Song (mix2).mp3"],
            ["done", "dir Band—Song (mix2) (2).mp3"],
            ["done", "Band—Old.mp3"],
            ["failed", "dir missing—Gone.mp3"],
        ]);
        expect(await dirs()).toEqual(["Exports/", "Exports/", "", "MP3/"]);
        await page.getByRole("radio", { name: "Beside the originals" }).click();
        expect((await dirs()).slice(0, 2)).toEqual(["Exports/", "Exports/"]);
        expect((await shown())[3]).toEqual(["failed", "missing—Gone.mp3"]);
        await screenshot(page, "placed-680x820");
    });
});

describe("what a result lacks", () => {
    it("shows the program's note on the row, under its name", async () => {
        const page = await page_with("fakehost&tick=2", LARGE);
        await host_add(page, [entry("Band - Song (damaged cover).wav"), entry("Band - Tune.wav")]);
        await open_tag_choices(page);
        await page.click("#keep-tags");
        await page.click("#start");
        await status_done(page);
        const seen = async () => (await rows(page)).map((r) => [r.status, r.message]);
        expect(await seen()).toEqual([
            ["Converted", "cover left out: damaged"],
            ["Converted", ""],
        ]);
        expect(await page.isVisible("li.row.noted .message")).toBe(true);
        const heights = await page.$$eval("li.row", (lis) => lis.map((li) => li.getBoundingClientRect().height));
        expect(heights[0]).toBeGreaterThan(heights[1]!); // room for the line
        await screenshot(page, "noted-680x820");
    });
});
