// Names the user gave files, kept while the page lives: a folder added again gives its files the names they
// had, known by the files' identity (the same file under another path keeps its name; a file written since,
// or named by the rules again, does not).
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { POLL, accessibility_faults, entry, host_add, text, use_browser } from "./pages";

const page_with = use_browser();

const ALBUM = "/home/ada/Music/Sessions/Album";
const EVENING = "Kettle - Evening Run mix1.wav";
const NIGHT = "Kettle - Night Run demo3.flac";
// As the stand-in lists them (size and times unchanged).
const identity = (name: string, size: number, written = 0) => `fake:${ALBUM}/${name}:${size}:${written}`;

const row = (page: Page, id: number) => page.locator(`li.row[data-id="${id}"]`);
// The rows shown: [current name, new name, edited].
const shown = (page: Page) =>
    page.$$eval("li.row", (lis) =>
        lis.map((li) => [
            li.querySelector(".from-first")!.textContent! + li.querySelector(".from")!.textContent!,
            li.querySelector(".new")!.textContent!,
            !(li.querySelector(".edited") as HTMLElement).hidden,
        ]),
    );

async function add_folder(page: Page, rows: number): Promise<void> {
    await page.getByRole("button", { name: "Add folder…" }).first().click();
    await expect.poll(() => page.locator("li.row").count(), POLL).toBe(rows);
}

describe("a folder added again", () => {
    it("keeps the names the user gave its files, by their identity", async () => {
        const page = await page_with("fakehost&stall=0&pick=20");
        await add_folder(page, 2); // the folder's MP3 already named is gathered
        // One name edited in place, one next revision.
        await row(page, 2).focus();
        await page.keyboard.press("Enter");
        await page.fill("#ed-title", "Evening Walk");
        await page.keyboard.press("Enter");
        await row(page, 3).focus();
        await page.keyboard.press("+");
        const edited = [
            [EVENING, "Kettle\u2014Evening Walk (mix1).mp3", true],
            [NIGHT, "Kettle\u2014Night Run (demo4).mp3", true],
        ];
        expect(await shown(page)).toEqual(edited);

        await page.click("#clear");
        await add_folder(page, 2);
        expect(await shown(page)).toEqual(edited);
        expect(await text(page, "#note-text")).toBe("2 files keep the names you gave them.");
        await screenshot(page, "kept-names-680x820");
        expect(await accessibility_faults(page)).toEqual([]);

        // Named by the rules again: nothing is kept for it. The other, moved with its folder (the same file
        // under another path), keeps its name.
        await row(page, 5).focus();
        await page.keyboard.press("Enter");
        await page.getByRole("button", { name: "Rules\u2019 name" }).click();
        await page.keyboard.press("Enter");
        expect((await shown(page))[0]).toEqual([EVENING, "Kettle\u2014Evening Run (mix1).mp3", false]);
        await page.click("#clear");
        await host_add(page, [
            { ...entry(EVENING, `${ALBUM}/${EVENING}`, 30_100_000), identity: identity(EVENING, 30_100_000) },
            { ...entry(NIGHT, `/home/ada/Music/Album 2/${NIGHT}`, 21_000_000), identity: identity(NIGHT, 21_000_000) },
        ]);
        expect(await shown(page)).toEqual([
            [EVENING, "Kettle\u2014Evening Run (mix1).mp3", false],
            [NIGHT, "Kettle\u2014Night Run (demo4).mp3", true],
        ]);
        expect(await text(page, "#note-text")).toBe("1 file keeps the name you gave it.");

        // The same path, but the file written since: another file, named by the rules.
        await page.click("#clear");
        await page.evaluate((path) => window.fakeHost!.touch(path), `${ALBUM}/${NIGHT}`);
        await add_folder(page, 2);
        expect(await shown(page)).toEqual([
            [EVENING, "Kettle\u2014Evening Run (mix1).mp3", false],
            [NIGHT, "Kettle\u2014Night Run (demo3).mp3", false],
        ]);
    });
});
