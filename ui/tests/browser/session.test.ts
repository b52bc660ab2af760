// A long working session in the built page: big lists, duplicates, progress for the whole batch, what
// Start says, failures, one artist for all, small windows, the keyboard and the program's settings.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { dump } from "../../src/host/json";
import { screenshot } from "./browser";
import {
    LARGE,
    POLL,
    SMALL,
    accessibility_faults,
    add_canned,
    box,
    calls,
    entry,
    focused,
    host_add,
    overlap,
    rows,
    text,
    use_browser,
    visible,
} from "./pages";

const page_with = use_browser();

// Two frames: what the page does at the next frame (scroll events, for one) has been done.
const frames = (page: Page) =>
    page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const title = (page: Page) => page.evaluate(() => document.title);
const start_items = async (page: Page, n = 0) =>
    ((await calls(page, "start"))[n] as [{ id: number; path: string; artist?: string }[], string])[0];

describe("a long list", () => {
    it("keeps a few dozen row elements for 10,000 files, and the keyboard and screen readers reach every row", async () => {
        const page = await page_with("fakehost&files=10000&stall=0&pick=10");
        await page.getByRole("button", { name: "Add files…" }).first().click();
        await expect.poll(() => text(page, "#count"), POLL).toMatch(/^10,000 files · /);
        expect(await page.locator("li.row").count()).toBeLessThan(60);
        expect(await page.locator("li.row").first().getAttribute("aria-setsize")).toBe("10000");

        await page.locator("li.row").first().focus();
        await page.keyboard.press("End");
        expect(await focused(page)).toBe("row 10000");
        expect(await page.locator("li.row").count()).toBeLessThan(60);
        const row = page.locator('li.row[data-id="10000"]');
        expect(await row.getAttribute("aria-posinset")).toBe("10000");
        const [r, l] = [await box(page, 'li.row[data-id="10000"]'), await box(page, "#list")];
        expect(r.top >= l.top && r.bottom <= l.bottom).toBe(true);
        await page.keyboard.press("ArrowUp");
        await page.keyboard.press("PageUp");
        expect(Number((await focused(page)).slice(4))).toBeLessThan(9999);
        await page.keyboard.press("Home");
        expect(await focused(page)).toBe("row 1");

        // Scrolled far from the row that holds the tab stop, that row keeps its element, so Tab still
        // reaches the list, and the rows in view are there, in order.
        await page.$eval("#list", (e) => (e.scrollTop = e.scrollHeight / 2));
        await expect.poll(async () => (await rows(page)).some((x) => x.id > 4000), POLL).toBe(true);
        const ids = (await rows(page)).map((x) => x.id);
        expect(ids[0]).toBe(1);
        expect(ids.slice(1)).toEqual([...ids.slice(1)].sort((a, b) => a - b));
        expect(ids.slice(1).every((id, i) => i === 0 || id === ids[i] + 1)).toBe(true);
        await page.keyboard.press("Delete");
        expect(await focused(page)).toBe("row 2");
        expect(await text(page, "#count")).toMatch(/^9,999 files · /);
        await screenshot(page, "many-10000-680x820");
    });
});

describe("duplicates", () => {
    it("adds a folder, skips what is listed already, and gathers the MP3s named right under one line", async () => {
        const page = await page_with("fakehost&pick=10");
        await page.click("#add-folder");
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(2);
        expect((await rows(page)).map((r) => [r.from, r.status])).toEqual([
            ["Kettle - Evening Run mix1.wav", "Convert"],
            ["Kettle - Night Run demo3.flac", "Convert"],
        ]);
        expect(await text(page, "#named")).toMatch(/^\s*1 MP3 already named:\s*show\s*$/);
        expect(await text(page, "#status")).toBe("Ready: 2 to convert. 1 MP3 is already named right.");
        expect(await text(page, "#start")).toBe("Convert 2 files");
        // Shown on asking, in their place in the list, keeping their names; and gathered again.
        await page.getByRole("button", { name: "show", exact: true }).click();
        expect((await rows(page)).map((r) => [r.from, r.status])).toEqual([
            ["Kettle—Morning Run (mix2).mp3", "Keeps name"],
            ["Kettle - Evening Run mix1.wav", "Convert"],
            ["Kettle - Night Run demo3.flac", "Convert"],
        ]);
        expect(await page.getAttribute("#named-toggle", "aria-expanded")).toBe("true");
        await page.getByRole("button", { name: "hide", exact: true }).click();
        expect(await page.locator("li.row").count()).toBe(2);

        await page.click("#add-folder-more");
        await expect.poll(() => text(page, "#note"), POLL).toBe("3 files already in the list were skipped.");
        await page.click("#add-more");
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(12);
        expect(await visible(page, "#note")).toBe(false);
        // The results of an earlier batch found again in a later drop join the line.
        await host_add(page, [
            entry("Nightfall—Glass Harbour (mix3).mp3", "/home/ada/Music/Sessions/MP3/Nightfall—Glass Harbour (mix3).mp3"),
            entry("Артист—Песня (mix2).mp3", "/home/ada/Music/Sessions/MP3/Артист—Песня (mix2).mp3"),
        ]);
        expect(await text(page, "#named")).toMatch(/^\s*3 MP3s already named:\s*show\s*$/);
        expect(await page.locator("li.row").count()).toBe(12);
        await screenshot(page, "named-680x820");

        // The MP3s that keep their names are not sent.
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        const sent = (await start_items(page)).map((i) => i.path.slice(i.path.lastIndexOf("/") + 1));
        expect(sent).toHaveLength(12);
        expect(sent).not.toContain("Kettle—Morning Run (mix2).mp3");
    });
});

describe("progress of the whole batch", () => {
    it("weighs files by length, or counts them when no length is known", async () => {
        // The canned files, or eight conversions and two MP3s whose lengths the listing could not read.
        const unknown = [..."ABCDEFGH"].map((a) => `${a} - Song.wav`).concat(["I - Song.mp3", "J - Song.mp3"]);
        for (const [lengths, after_first] of [
            ["known", "16%"], // 273 s of about 1,685 s
            ["unknown", "12%"], // 1 of 8 conversions, renames counting for little
        ]) {
            const page = await page_with("fakehost&stall=0");
            if (lengths === "known") await add_canned(page);
            else await host_add(page, unknown.map((name) => ({ ...entry(name), duration: null })));
            await page.click("#start");
            await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
            await page.evaluate("App.progress(1, 0)");
            await page.evaluate("App.fileDone(1)");
            const status = new RegExp(`^1 of 10 finished · ${after_first} overall · \\d+:\\d\\d elapsed`);
            expect(await text(page, "#status")).toMatch(status);
            expect(await title(page)).toBe(`${after_first} · VELMORA Audio Converter`);
            expect(await page.$eval("#overall-fill", (e) => e.style.transform)).toMatch(/^scaleX\(0\.1\d+\)$/);
        }
    });

    it("tells the time taken and left, keeps the file under way in view unless the user looks elsewhere", async () => {
        const page = await page_with("fakehost&files=300&stall=0&pick=10");
        await page.getByRole("button", { name: "Add files…" }).first().click();
        await expect.poll(() => text(page, "#count"), POLL).toMatch(/^300 files/);
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        const in_view = (id: number) =>
            page.evaluate((id) => {
                const row = document.querySelector(`li.row[data-id="${id}"]`);
                if (!row) return false;
                const r = row.getBoundingClientRect();
                const l = document.getElementById("list")!.getBoundingClientRect();
                return r.top >= l.top && r.bottom <= l.bottom;
            }, id);

        for (let id = 1; id <= 120; ++id) await page.evaluate(`App.progress(${id}, 0); App.fileDone(${id})`);
        await page.evaluate("App.progress(121, 50)");
        expect(await in_view(121)).toBe(true);
        // Where row 121 lies in the list (the rows' heights follow their names' lines).
        const top_121 = await page.evaluate(() => {
            const list = document.getElementById("list")!;
            const r = document.querySelector('li.row[data-id="121"]')!.getBoundingClientRect();
            return r.top - list.getBoundingClientRect().top + list.scrollTop;
        });
        // The time left shows once the batch has run a little.
        await expect
            .poll(() => text(page, "#status"), POLL)
            .toMatch(/^Converting 121 of 300 · \d+% overall · \d+:\d\d elapsed · about \d+:\d\d left$/);

        // The user scrolls back to the top: the list stays there while the batch goes on.
        await page.mouse.move(300, 300);
        await page.mouse.wheel(0, -100_000);
        await expect.poll(() => page.$eval("#list", (e) => e.scrollTop), POLL).toBe(0);
        await frames(page); // the scroll has reached the page's listeners
        await page.evaluate("App.fileDone(121); App.progress(122, 0)");
        expect(await page.$eval("#list", (e) => e.scrollTop)).toBe(0);
        expect(await in_view(122)).toBe(false);
        // Back at the file under way, the list follows it again.
        await page.$eval("#list", (e, top) => (e.scrollTop = top - 100), top_121);
        await expect.poll(() => in_view(122), POLL).toBe(true);
        await frames(page);
        await page.evaluate(
            "App.fileDone(122); for (let i = 123; i < 140; ++i) { App.progress(i, 0); App.fileDone(i); } App.progress(140, 0)",
        );
        expect(await in_view(140)).toBe(true);
        await screenshot(page, "running-300-680x820");

        await page.click("#stop");
        await expect.poll(() => title(page), POLL).toBe("VELMORA Audio Converter");
        expect(await text(page, "#start")).toBe("Start the remaining 161");
    });
});

describe("what Start says", () => {
    it.each([
        [["A - One.wav", "A - Two.flac"], "Convert 2 files"],
        [["A - One.wav"], "Convert 1 file"],
        [["A - One.mp3", "A - Two.mp3"], "Rename 2 files"],
        [["A - One.wav", "A - Two.mp3"], "Start 2 files"],
        [[], "Start"],
    ])("%j: %s", async (names, label) => {
        const page = await page_with("fakehost&stall=0");
        await host_add(page, names.map((n) => entry(n)));
        expect(await text(page, "#start")).toBe(label);
        expect(await page.getByRole("button", { name: label }).count()).toBe(1);
    });

    it("after a stop, after failures, and with new files added", async () => {
        const page = await page_with("fakehost&stall=0");
        await host_add(page, ["A - 1.wav", "A - 2.wav", "A - 3.wav"].map((n) => entry(n)));
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        await page.evaluate(`App.progress(1, 0); App.fileError(1, "File not found"); App.progress(2, 0); App.fileDone(2)`);
        await page.click("#stop");
        await expect.poll(() => text(page, "#start"), POLL).toBe("Convert 1, retry 1");
        await host_add(page, [entry("B - 4.wav")]);
        expect(await text(page, "#start")).toBe("Convert 2, retry 1");
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(2);
        expect((await start_items(page, 1)).map((i) => i.id)).toEqual([1, 3, 4]);
        await page.evaluate(`App.progress(1, 0); App.fileError(1, "File not found"); App.progress(3, 0); App.fileDone(3)`);
        await page.evaluate(`App.progress(4, 0); App.fileDone(4)`);
        await page.evaluate(`App.allDone(${dump({ count: 3, converted: 2, renamed: 0, failed: 1, where: "the MP3 folder", mode: "folder", folderName: "" })})`);
        expect(await text(page, "#start")).toBe("Retry 1 failed");
    });
});

describe("failures", () => {
    it("colours the summary by outcome", async () => {
        for (const [failed, converted, tone] of [
            [0, 2, "good"],
            [1, 1, "mixed"],
            [2, 0, "bad"],
        ] as const) {
            const page = await page_with("fakehost&stall=0");
            await host_add(page, [entry("A - 1.wav"), entry("A - 2.wav")]);
            await page.click("#start");
            await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
            for (let id = 1; id <= 2; ++id) {
                await page.evaluate(id <= failed ? `App.fileError(${id}, "File not found")` : `App.fileDone(${id})`);
            }
            await page.evaluate(`App.allDone(${dump({ count: 2, converted, renamed: 0, failed, where: "the MP3 folder", mode: "folder", folderName: "" })})`);
            expect(await page.$eval("#status", (e) => (e as HTMLElement).dataset.tone)).toBe(tone);
            expect(await visible(page, "#show-failed")).toBe(failed > 0);
            expect(await visible(page, "#open-log")).toBe(failed > 0);
        }
    });

    it("shows the failed rows alone and opens the log", async () => {
        const page = await page_with("fakehost&tick=5");
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
        await page.getByRole("button", { name: "Show failed only" }).click();
        expect((await rows(page)).map((r) => [r.from, r.message, r.detail])).toEqual([
            ["corrupt take.wav", "Not an audio file or damaged", "ffmpeg: Invalid data found when processing input"],
            ["missing stem mix4.wav", "File not found", ""],
        ]);
        expect(await page.getByRole("button", { name: "Show all files" }).getAttribute("aria-pressed")).toBe("true");
        await screenshot(page, "failed-only-520x640");
        await page.getByRole("button", { name: "Open the log" }).click();
        await expect.poll(() => calls(page, "show_log"), POLL).toHaveLength(1);
        expect(await visible(page, "#note")).toBe(false);
        await page.getByRole("button", { name: "Show all files" }).click();
        expect(await page.locator("li.row").count()).toBe(10);
        // Retrying shows every row again.
        await page.getByRole("button", { name: "Show failed only" }).click();
        expect(await page.locator("li.row").count()).toBe(2);
        await page.click("#start");
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(10);
    });

    it("says when the log cannot be shown", async () => {
        const page = await page_with("fakehost&tick=5&log=no");
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
        await page.click("#open-log");
        await expect.poll(() => text(page, "#note"), POLL).toBe("The log can't be opened from here.");
    });

    it("flags unreadable files only when ffmpeg is there", async () => {
        for (const [query, flagged] of [
            ["fakehost", 1],
            ["fakehost&engine=missing", 0],
        ] as const) {
            const page = await page_with(query);
            await add_canned(page);
            await expect.poll(() => page.locator("li.row .suspect:visible").count(), POLL).toBe(flagged);
            // A length of null with tags read is a readable file after all.
            const tagged = entry("Tagged.wav");
            tagged.parts = { ...tagged.parts, artist: "From Tags", artistMissing: false };
            await host_add(page, [{ ...tagged, duration: null }]);
            expect(await page.locator('li.row[data-id="11"] .suspect').isVisible()).toBe(false);
        }
    });
});

describe("one artist for all", () => {
    it("types an artist for one file or for every file without one, with the new name shown at once", async () => {
        const page = await page_with("fakehost&stall=0");
        await add_canned(page);
        const missing = (await rows(page)).filter((r) => r.missing.startsWith("no artist")).map((r) => r.id);
        expect(missing).toEqual([4, 6, 7, 10]);

        await page.locator('li.row[data-id="4"] .missing').click();
        expect(await page.isVisible("#artist-dialog")).toBe(true);
        expect(await focused(page)).toBe("artist-input");
        expect(await text(page, "#artist-sub")).toBe("Neither the name nor the tags of track 07 master2.mp3 give an artist.");
        expect(await text(page, "#artist-preview")).toBe("track 07 (master2).mp3");
        await page.keyboard.type("Kettle / Band");
        expect(await text(page, "#artist-preview")).toBe("Kettle - Band—track 07 (master2).mp3");
        await screenshot(page, "artist-680x820");
        await page.getByRole("button", { name: "This file" }).click();
        expect(await page.isVisible("#artist-dialog")).toBe(false);
        let seen = await rows(page);
        expect(seen.filter((r) => r.id === 4).map((r) => [r.to, r.missing])).toEqual([["Kettle - Band—track 07 (master2).mp3", ""]]);

        // From the keyboard: a row selected (Space), "Artist for the selected rows…", then the button for
        // all of them.
        await page.locator('li.row[data-id="6"]').focus();
        await page.keyboard.press("Space");
        expect(await text(page, "#selection-count")).toBe("1 selected");
        await page.locator("#sel-artist").focus();
        await page.keyboard.press("Enter");
        expect(await page.isVisible("#artist-dialog")).toBe(true);
        await page.keyboard.type("Nightfall");
        await page.getByRole("button", { name: "All 3 without an artist" }).click();
        seen = await rows(page);
        expect(seen.filter((r) => missing.includes(r.id)).map((r) => r.to)).toEqual([
            "Kettle - Band—track 07 (master2).mp3",
            "Nightfall—corrupt take.mp3",
            "Nightfall—Untitled track (demo1).mp3",
            "Nightfall—missing stem (mix4).mp3",
        ]);
        expect(await text(page, "#status")).toMatch(/^Ready: 8 to convert and 2 to rename\./);

        // Escape closes the box and leaves the artist as it was, and the rows selected.
        await page.locator('li.row[data-id="7"] .from').click();
        await page.getByRole("button", { name: "Artist for the selected rows…" }).click();
        await page.keyboard.type("X");
        await page.keyboard.press("Escape");
        expect(await page.isVisible("#artist-dialog")).toBe(false);
        expect((await rows(page)).find((r) => r.id === 7)!.to).toBe("Nightfall—Untitled track (demo1).mp3");
        expect(await text(page, "#selection-count")).toBe("1 selected");
        expect(await focused(page)).toBe("row 7");

        // The batch tells the program the typed artist of those files only.
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        const items = await start_items(page);
        expect(items.filter((i) => "artist" in i).map((i) => [i.id, i.artist])).toEqual([
            [4, "Kettle - Band"],
            [6, "Nightfall"],
            [7, "Nightfall"],
            [10, "Nightfall"],
        ]);
        expect(Object.keys(items[3])).toEqual(["id", "path", "artist"]);
        // While the batch runs, its files take no new artist.
        expect(await page.isDisabled("#sel-artist")).toBe(true);
        await page.locator('li.row[data-id="6"]').focus();
        await page.keyboard.press("Enter");
        expect(await page.locator(".editor").count()).toBe(0);
    });
});

describe("small windows", () => {
    it("keeps the revision labels and .mp3 in view at 520 × 640, and no tooltip covers Start", async () => {
        const page = await page_with("fakehost", SMALL);
        await add_canned(page);
        // Every new name ends in view, whatever its length.
        const cut = await page.$$eval("li.row .new", (els) =>
            els.map((e) => {
                const tail = e.querySelector(".tail")!.getBoundingClientRect();
                const names = e.closest(".names")!.getBoundingClientRect();
                return tail.right <= names.right + 0.5 && tail.width > 0;
            }),
        );
        expect(cut.every(Boolean)).toBe(true);
        // The page uses its own tooltips: the browser's would go where it likes.
        expect(await page.locator("[title]").count()).toBe(0);

        const start = await box(page, "#start");
        await page.locator("label", { hasText: "Beside the originals" }).hover();
        await expect.poll(() => visible(page, "#tip"), POLL).toBe(true);
        expect(await text(page, "#tip")).toBe("In the same folder as each source file");
        expect(overlap(await box(page, "#tip"), start)).toBe(false);
        // A row's names at the bottom of the list: the tip goes above them rather than over the footer.
        const last_shown = await page.$$eval("li.row", (lis) => {
            const l = document.getElementById("list")!.getBoundingClientRect();
            const inside = lis.filter((li) => li.getBoundingClientRect().bottom <= l.bottom);
            return (inside.at(-1) as HTMLElement).dataset.id;
        });
        await page.locator(`li.row[data-id="${last_shown}"] .new`).hover();
        await expect.poll(() => text(page, "#tip"), POLL).not.toBe("In the same folder as each source file");
        expect(overlap(await box(page, "#tip"), await box(page, ".bottom"))).toBe(false);
        await screenshot(page, "tip-520x640");
    });
});

describe("keyboard", () => {
    it("moves the focus from Start to Stop and back, stops with Escape, adds files with Ctrl+O, starts with Ctrl+Enter", async () => {
        const page = await page_with("fakehost&stall=0&pick=10");
        // Nothing to start yet: Ctrl+Enter does nothing.
        await page.keyboard.press("Control+Enter");
        await page.keyboard.press("Control+o");
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(10);
        expect(await calls(page, "start")).toHaveLength(0);
        await page.focus("#start");
        await page.keyboard.press("Enter");
        await expect.poll(() => focused(page), POLL).toBe("stop");
        await page.keyboard.press("Escape");
        await expect.poll(() => calls(page, "cancel"), POLL).toHaveLength(1);
        await expect.poll(() => focused(page), POLL).toBe("start");
        expect(await text(page, "#status")).toBe("Stopped after 0 of 10 files.");
        // Escape with no batch running does nothing.
        await page.keyboard.press("Escape");
        expect(await calls(page, "cancel")).toHaveLength(1);
        await page.keyboard.press("Control+Shift+O");
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(12); // and one MP3 named right

        // Ctrl+Enter starts as Start does, from anywhere in the page (its tooltip says so), and only once
        // while the batch runs; the artist box keeps the keys to itself while it is open.
        await page.locator("#start").hover();
        await expect.poll(() => text(page, "#tip"), POLL).toBe("Start the batch (Ctrl+Enter)");
        await page.locator('li.row[data-id="4"] .missing').click();
        await page.keyboard.press("Control+Enter");
        expect(await calls(page, "start")).toHaveLength(1);
        await page.keyboard.press("Escape");
        await page.locator("li.row").first().focus();
        await page.keyboard.press("Control+Enter");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(2);
        expect(await focused(page)).toBe("stop");
        await page.keyboard.press("Control+Enter");
        expect(await calls(page, "start")).toHaveLength(2);
    });

    it("has an accessible name for every control: axe finds nothing serious", async () => {
        const page = await page_with("fakehost&tick=5", SMALL);
        expect(await accessibility_faults(page)).toEqual([]);
        await add_canned(page);
        expect(await accessibility_faults(page)).toEqual([]);
        await page.locator('li.row[data-id="4"] .missing').click();
        expect(await accessibility_faults(page)).toEqual([]);
        await page.keyboard.press("Escape");
        await page.click("#start");
        expect(await accessibility_faults(page)).toEqual([]);
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
        await page.click("#show-failed");
        expect(await accessibility_faults(page)).toEqual([]);
        const missing = await page_with("fakehost&engine=missing", SMALL);
        await add_canned(missing);
        expect(await accessibility_faults(missing)).toEqual([]);
    });
});

describe("files at once", () => {
    const cores_shown = (page: Page) => visible(page, "#cores");

    it("offers every core beside Start, keeps the choice and sends it with Start", async () => {
        const page = await page_with("fakehost&cores=8&stall=0");
        await expect.poll(() => cores_shown(page), POLL).toBe(true);
        expect(await text(page, "#cores-text")).toBe("Use all 8 cores");
        expect(await page.isChecked("#all-cores")).toBe(false);
        await page.getByRole("checkbox", { name: "Use all 8 cores" }).check();
        await expect.poll(() => calls(page, "save_settings"), POLL).toEqual([[{ jobs: 8 }]]);
        await page.setViewportSize(SMALL);
        await add_canned(page);
        expect(overlap(await box(page, "#cores"), await box(page, "#start"))).toBe(false);
        await screenshot(page, "cores-520x640");
        await page.setViewportSize(LARGE);
        // The choice comes back with the program's settings.
        await page.reload();
        await expect.poll(() => page.isChecked("#all-cores"), POLL).toBe(true);
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        const [[, mode, jobs]] = (await calls(page, "start")) as [[unknown, string, number]];
        expect([mode, jobs]).toEqual(["folder", 8]);
        expect(await page.isDisabled("#all-cores")).toBe(true); // not while a batch runs
        await page.click("#stop");
        await expect.poll(() => page.isEnabled("#all-cores"), POLL).toBe(true);
        await page.getByRole("checkbox", { name: "Use all 8 cores" }).uncheck();
        await expect.poll(() => calls(page, "save_settings"), POLL).toEqual([[{ jobs: 1 }]]);
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(2);
        expect((await calls(page, "start"))[1]).toHaveLength(2); // one at a time: the call as it always was
    });

    it("is not offered with one core", async () => {
        const page = await page_with("fakehost&cores=1");
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        // Started one file at a time.
        expect((await calls(page, "start"))[0]).toHaveLength(2);
        expect(await cores_shown(page)).toBe(false);
        expect(await visible(page, "#note")).toBe(false);
    });

    it("shows every file under way with its own percent, and the batch's percent over all of them", async () => {
        // The stand-in plays two files at once, taking turns: after two steps both are under way.
        const page = await page_with("fakehost&cores=2&stall=2&tick=10");
        await expect.poll(() => cores_shown(page), POLL).toBe(true);
        await page.getByRole("checkbox", { name: "Use all 2 cores" }).check();
        await add_canned(page);
        await page.click("#start");
        const under_way = async () => (await rows(page)).filter((r) => r.state === "active").map((r) => r.id);
        await expect.poll(under_way, POLL).toEqual([1, 2]);

        // The program's reports for two files at once, interleaved.
        await page.evaluate("App.progress(1, 50); App.progress(2, 25)");
        const seen = await rows(page);
        expect(seen.filter((r) => r.state === "active").map((r) => [r.id, r.status])).toEqual([
            [1, "50%"],
            [2, "25%"],
        ]);
        // 273 s half done and 158 s a quarter done, of about 1,685 s.
        expect(await text(page, "#status")).toMatch(/^Converting 1–2 of 10 · 10% overall · \d+:\d\d elapsed/);
        expect(await title(page)).toBe("10% · VELMORA Audio Converter");
        await screenshot(page, "two-at-once-680x820");
        await page.evaluate("App.fileDone(1); App.progress(3, 0)");
        expect(await text(page, "#status")).toMatch(/^Converting 2–3 of 10 · 18% overall/);
        await page.evaluate("App.fileDone(2); App.fileDone(3)");
        expect(await text(page, "#status")).toMatch(/^3 of 10 finished · 46% overall/);
        expect((await rows(page)).filter((r) => r.state === "active")).toEqual([]);
    });
});

describe("settings", () => {
    it("asks for the kept output choice at start and keeps a new one", async () => {
        const page = await page_with("fakehost");
        await expect.poll(() => calls(page, "settings"), POLL).toHaveLength(1);
        expect(await page.isChecked('input[value="folder"]')).toBe(true);
        await page.getByRole("radio", { name: "Beside the originals" }).click();
        await expect.poll(() => calls(page, "save_settings"), POLL).toEqual([[{ mode: "next" }]]);
        await page.reload();
        await expect.poll(() => page.isChecked('input[value="next"]'), POLL).toBe(true);
        await page.getByRole("button", { name: "Add files…" }).first().click();
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(10);
        expect((await rows(page)).some((r) => r.dir)).toBe(false);
    });
});
