// Fixing any name and taking any batch back, in the built page with the stand-in host: a row's name edited
// in place, the next revision, the selection and what it acts on, undo and redo of the list's edits, and
// "Undo this batch"; the whole of it by keyboard alone, checked by axe, with screenshots at both sizes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import {
    LARGE,
    POLL,
    SMALL,
    accessibility_faults,
    add_canned,
    calls,
    entry,
    focused,
    host_add,
    rows,
    text,
    use_browser,
    visible,
} from "./pages";

const page_with = use_browser();

const new_name = (page: Page, id: number) => page.locator(`li.row[data-id="${id}"] .new`).textContent();
const row = (page: Page, id: number) => page.locator(`li.row[data-id="${id}"]`);
const selected = (page: Page) => page.$$eval("li.row.selected", (lis) => lis.map((li) => Number((li as HTMLElement).dataset.id)));
const start_items = async (page: Page) =>
    ((await calls(page, "start"))[0] as [{ id: number; artist?: string; title?: string; labels?: string[] }[]])[0];

describe("a row's name edited in place", () => {
    it.each([
        [LARGE, "680x820"],
        [SMALL, "520x640"],
    ])("follows each keystroke, keeps it with Enter, cancels with Escape, and goes back to the rules' name (%s)", async (size, name) => {
        const page = await page_with("fakehost&stall=0", size);
        await add_canned(page);
        // The example of a name the rules cannot know: the tags say Nightjar and Paper Moon.
        const moon = entry("Paper Moon - MASTER.m4a", "/music/Paper Moon - MASTER.m4a");
        await host_add(page, [moon]);
        expect(await new_name(page, 11)).toBe("Paper Moon\u2014MASTER.mp3");

        await row(page, 11).focus();
        await page.keyboard.press("Enter");
        expect(await visible(page, ".editor")).toBe(true);
        expect(await focused(page)).toBe("ed-artist");
        expect(await page.inputValue("#ed-artist")).toBe("Paper Moon");
        expect(await page.inputValue("#ed-title")).toBe("MASTER");
        expect(await page.inputValue("#ed-labels")).toBe("");
        await page.keyboard.type("Nightjar");
        expect(await new_name(page, 11)).toBe("Nightjar\u2014MASTER.mp3");
        await page.keyboard.press("Tab");
        await page.keyboard.type("Paper Moon");
        await page.keyboard.press("Tab");
        await page.keyboard.type("master 1");
        expect(await new_name(page, 11)).toBe("Nightjar\u2014Paper Moon (master1).mp3");
        await screenshot(page, `edit-${name}`);
        expect(await accessibility_faults(page)).toEqual([]);
        // Escape: the name it had.
        await page.keyboard.press("Escape");
        expect(await page.locator(".editor").count()).toBe(0);
        expect(await focused(page)).toBe("row 11");
        expect(await new_name(page, 11)).toBe("Paper Moon\u2014MASTER.mp3");

        // Enter keeps it; the row says it was named by hand.
        await page.keyboard.press("Enter");
        await page.fill("#ed-artist", "Nightjar");
        await page.fill("#ed-title", "Paper Moon");
        await page.fill("#ed-labels", "master1");
        await page.keyboard.press("Enter");
        expect(await focused(page)).toBe("row 11");
        expect(await new_name(page, 11)).toBe("Nightjar\u2014Paper Moon (master1).mp3");
        expect(await row(page, 11).locator(".edited").isVisible()).toBe(true);

        // A long name: what the preview shows follows however the name wraps.
        await row(page, 5).dblclick();
        await page.fill("#ed-artist", "The Long Name Orchestra and Friends");
        expect(await new_name(page, 5)).toMatch(/^The Long Name Orchestra and Friends\u2014An Extremely Long Title/);
        await page.keyboard.press("Escape");

        // The program is not trusted with names, and neither is the page: no folder can be reached.
        await row(page, 1).focus();
        await page.keyboard.press("Enter");
        await page.fill("#ed-title", "../../etc/passwd");
        expect(await new_name(page, 1)).toBe("Nightfall\u2014etc-passwd (mix3).mp3");
        await page.fill("#ed-title", "");
        expect(await new_name(page, 1)).toBe("Nightfall\u2014Glass Harbour (mix3).mp3"); // empty: the rules' own
        await page.fill("#ed-labels", "");
        expect(await new_name(page, 1)).toBe("Nightfall\u2014Glass Harbour.mp3"); // no labels at all
        await page.click("#ed-keep");

        // Back to the rules' name.
        await row(page, 11).focus();
        await page.keyboard.press("Enter");
        await page.click("#ed-rules");
        expect(await page.inputValue("#ed-artist")).toBe("Paper Moon");
        await page.click("#ed-keep");
        expect(await new_name(page, 11)).toBe("Paper Moon\u2014MASTER.mp3");
        expect(await row(page, 11).locator(".edited").isVisible()).toBe(false);

        // Start sends the edited names, and only those.
        await row(page, 11).focus();
        await page.keyboard.press("Enter");
        await page.fill("#ed-artist", "Nightjar");
        await page.fill("#ed-title", "Paper Moon");
        await page.keyboard.press("Tab"); // the focus leaving the fields keeps the name
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        const items = await start_items(page);
        expect(items.filter((i) => "artist" in i || "title" in i || "labels" in i)).toEqual([
            { id: 1, path: "/home/ada/Music/Sessions/Nightfall - Glass Harbour (mix3).wav", labels: [] },
            { id: 11, path: "/music/Paper Moon - MASTER.m4a", artist: "Nightjar", title: "Paper Moon" },
        ]);
        // While it runs, its rows keep their names.
        await row(page, 11).focus();
        await page.keyboard.press("Enter");
        expect(await page.locator(".editor").count()).toBe(0);
    });
});

describe("next revision", () => {
    it("raises the last label's number, or asks which kind comes first", async () => {
        const page = await page_with("fakehost&stall=0");
        await add_canned(page);
        await row(page, 1).focus();
        await page.keyboard.press("+");
        expect(await new_name(page, 1)).toBe("Nightfall\u2014Glass Harbour (mix4).mp3");
        await host_add(page, [entry("Band - Song mix09.wav")]);
        await row(page, 11).hover();
        await row(page, 11).locator(".act-next").click();
        expect(await new_name(page, 11)).toBe("Band\u2014Song (mix10).mp3");

        // No label: a menu of the first revisions, by keyboard.
        await row(page, 6).focus();
        await page.keyboard.press("+");
        expect(await visible(page, "#revision-menu")).toBe(true);
        expect(await text(page, "#revision-menu")).toMatch(/demo1\s*mix1\s*master1/);
        expect(await focused(page)).toBe("button");
        await screenshot(page, "revision-menu-680x820");
        expect(await accessibility_faults(page)).toEqual([]);
        await page.keyboard.press("Escape");
        expect(await visible(page, "#revision-menu")).toBe(false);
        expect(await focused(page)).toBe("row 6");
        expect(await new_name(page, 6)).toBe("corrupt take.mp3");
        await page.keyboard.press("+");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("Enter");
        expect(await new_name(page, 6)).toBe("corrupt take (master1).mp3");

        // For the selected rows at once: the kind is asked once, for those without a label.
        await row(page, 7).click();
        await row(page, 10).click({ modifiers: ["Shift"] });
        expect(await selected(page)).toEqual([7, 8, 9, 10]);
        await page.click("#sel-next");
        await page.getByRole("menuitem", { name: "demo1" }).click();
        expect(await Promise.all([7, 8, 9, 10].map((id) => new_name(page, id)))).toEqual([
            "Untitled track (demo2).mp3",
            "Kettle\u2014Morning Run (mix3).mp3",
            "Bad\udcffName\u2014Bytes (demo1).mp3",
            "missing stem (mix5).mp3",
        ]);
    });
});

describe("selection", () => {
    it.each([
        [LARGE, "680x820"],
        [SMALL, "520x640"],
    ])("selects by click, Shift+click, Ctrl+click, Ctrl+A and keys, and acts on the selected rows (%s)", async (size, name) => {
        const page = await page_with("fakehost&stall=0", size);
        await add_canned(page);
        await host_add(page, [entry("Lynx - Stem drums mix1.wav", "/elsewhere/Lynx - Stem drums mix1.wav"), entry("Lynx - Stem bass mix1.wav", "/elsewhere/Lynx - Stem bass mix1.wav")]);
        expect(await visible(page, "#selection")).toBe(false);
        await row(page, 1).click();
        expect(await selected(page)).toEqual([1]);
        expect(await text(page, "#selection-count")).toBe("1 selected");
        await row(page, 3).click({ modifiers: ["Shift"] });
        expect(await selected(page)).toEqual([1, 2, 3]);
        await row(page, 2).click({ modifiers: ["Control"] });
        expect(await selected(page)).toEqual([1, 3]);
        expect(await row(page, 3).getAttribute("aria-selected")).toBe("true");
        expect(await row(page, 2).getAttribute("aria-selected")).toBe("false");
        // Keys: Space, Shift with a move, Ctrl+A, Escape.
        await page.keyboard.press("Control+a");
        expect(await selected(page)).toHaveLength(12);
        await page.keyboard.press("Escape");
        expect(await selected(page)).toEqual([]);
        expect(await visible(page, "#selection")).toBe(false);
        await row(page, 2).focus();
        await page.keyboard.press("Space");
        await page.keyboard.press("Shift+ArrowDown");
        expect(await selected(page)).toEqual([2, 3]);
        await page.keyboard.press("Escape");
        // Select this folder's rows: the stems of one band, in a folder of their own.
        await row(page, 12).focus();
        await page.keyboard.press("Space");
        await page.click("#sel-folder");
        expect(await selected(page)).toEqual([11, 12]);
        await screenshot(page, `selection-${name}`);
        expect(await accessibility_faults(page)).toEqual([]);

        // Artist for the selected rows: the second band's stems only, in place of what their names give.
        await page.getByRole("button", { name: "Artist for the selected rows…" }).click();
        expect(await text(page, "#artist-sub")).toBe("One artist for the 2 selected files, in place of what their names give.");
        await page.fill("#artist-input", "Marten");
        await page.getByRole("button", { name: "2 files", exact: true }).click();
        expect(await Promise.all([11, 12].map((id) => new_name(page, id)))).toEqual([
            "Marten\u2014Stem drums (mix1).mp3",
            "Marten\u2014Stem bass (mix1).mp3",
        ]);
        expect(await new_name(page, 1)).toBe("Nightfall\u2014Glass Harbour (mix3).mp3");

        // Remove selected, then the note's Undo puts them back where they were.
        await row(page, 2).click();
        await row(page, 3).click({ modifiers: ["Shift"] });
        await page.getByRole("button", { name: "Remove selected" }).click();
        expect((await rows(page)).map((r) => r.id).slice(0, 3)).toEqual([1, 4, 5]);
        expect(await text(page, "#note-text")).toBe("2 files removed from the list.");
        expect(await text(page, "#count")).toMatch(/^10 files/);
        await page.getByRole("button", { name: "Undo", exact: true }).click();
        expect((await rows(page)).map((r) => r.id).slice(0, 3)).toEqual([1, 2, 3]);
        expect(await text(page, "#count")).toMatch(/^12 files/);
    });
});

describe("undo and redo of the list's edits", () => {
    it("takes back a clear, a removal, an artist and a name, and does them again", async () => {
        const page = await page_with("fakehost&stall=0");
        await add_canned(page);
        await row(page, 4).locator(".missing").click();
        await page.fill("#artist-input", "Kettle");
        await page.getByRole("button", { name: "This file" }).click();
        await row(page, 1).focus();
        await page.keyboard.press("+");
        await page.keyboard.press("Delete");
        expect(await page.locator("li.row").count()).toBe(9);
        await page.click("#clear");
        expect(await page.locator("li.row").count()).toBe(0);
        expect(await text(page, "#note-text")).toBe("List cleared (9 files).");
        await screenshot(page, "cleared-680x820");

        await page.keyboard.press("Control+z");
        expect(await page.locator("li.row").count()).toBe(9);
        await page.keyboard.press("Control+z"); // the removal of row 1
        expect(await new_name(page, 1)).toBe("Nightfall\u2014Glass Harbour (mix4).mp3");
        await page.keyboard.press("Control+z"); // its next revision
        expect(await new_name(page, 1)).toBe("Nightfall\u2014Glass Harbour (mix3).mp3");
        await page.keyboard.press("Control+z"); // the artist
        expect(await new_name(page, 4)).toBe("track 07 (master2).mp3");
        expect(await text(page, "#announce")).toBe("Undone: Artist Kettle for 1 file.");
        await page.keyboard.press("Control+Shift+z");
        expect(await new_name(page, 4)).toBe("Kettle\u2014track 07 (master2).mp3");
        await page.keyboard.press("Control+y");
        expect(await new_name(page, 1)).toBe("Nightfall\u2014Glass Harbour (mix4).mp3");
        // Text fields keep Ctrl+Z to themselves.
        await row(page, 2).focus();
        await page.keyboard.press("Enter");
        await page.keyboard.type("X");
        await page.keyboard.press("Control+z");
        expect(await new_name(page, 1)).toBe("Nightfall\u2014Glass Harbour (mix4).mp3");
    });
});

describe("undo this batch", () => {
    it.each([
        [LARGE, "680x820"],
        [SMALL, "520x640"],
    ])("shows per file what was taken back, and a summary (%s)", async (size, name) => {
        const page = await page_with("fakehost&tick=5", size);
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
        expect(await visible(page, "#undo-batch")).toBe(true);
        await page.click("#undo-batch");
        await expect.poll(() => text(page, "#status"), POLL).toBe(
            "Undone in part: 2 restored, 5 moved to the trash and 1 left alone.",
        );
        const seen = await rows(page);
        const by_id = (id: number) => seen.find((r) => r.id === id)!;
        expect([by_id(4).status, by_id(4).message]).toEqual(["Undone", "restored"]);
        expect([by_id(1).status, by_id(1).message]).toEqual(["Undone", "moved to the trash"]);
        expect([by_id(3).status, by_id(3).message]).toEqual(["Left alone", "changed since: left alone"]);
        expect([by_id(6).status, by_id(6).message]).toEqual(["Failed", "Not an audio file or damaged"]);
        expect(await visible(page, "#undo-batch")).toBe(false);
        // What was taken back can be started again.
        expect(await text(page, "#start")).toBe("Start 7, retry 2");
        await screenshot(page, `undone-${name}`);
        expect(await accessibility_faults(page)).toEqual([]);
    });

    it("is offered after a stop too, refused while a batch runs, and done once", async () => {
        const page = await page_with("fakehost&stall=12");
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => rows(page).then((r) => r.filter((x) => x.state === "done").length), POLL).toBe(1);
        expect(await visible(page, "#undo-batch")).toBe(false);
        await page.click("#stop");
        await expect.poll(() => visible(page, "#undo-batch"), POLL).toBe(true);
        await page.click("#undo-batch");
        await expect.poll(() => text(page, "#status"), POLL).toBe("Undone: 1 moved to the trash.");
        expect(await calls(page, "undo_batch")).toHaveLength(1);
    });
});

describe("keyboard alone", () => {
    it("lists, names, selects, removes and takes back, starts, and undoes the batch", async () => {
        const page = await page_with("fakehost&tick=5&pick=50");
        const ring = () => page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle);
        await page.keyboard.press("Control+o");
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(10);
        await page.keyboard.press("Tab"); // from Add files… (the toolbar's) to Add folder…, Clear list, the list
        await page.keyboard.press("Tab");
        await page.keyboard.press("Tab");
        expect(await focused(page)).toBe("row 1");
        // A name: Enter, the three fields, Enter.
        await page.keyboard.press("Enter");
        expect(await ring()).not.toBe("none");
        await page.keyboard.press("Tab");
        await page.keyboard.type("Harbour Lights");
        await page.keyboard.press("Tab");
        expect(await focused(page)).toBe("ed-labels");
        await page.keyboard.press("Tab");
        expect(await focused(page)).toBe("ed-next");
        await page.keyboard.press("Enter"); // + in the editor
        expect(await page.inputValue("#ed-labels")).toBe("mix4");
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Enter");
        expect(await new_name(page, 1)).toBe("Nightfall\u2014Harbour Lights (mix4).mp3");
        // Two rows selected and removed, then brought back.
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("Space");
        await page.keyboard.press("Shift+ArrowDown");
        expect(await selected(page)).toEqual([2, 3]);
        await page.keyboard.press("Delete");
        expect(await page.locator("li.row").count()).toBe(8);
        await page.keyboard.press("Control+z");
        expect(await page.locator("li.row").count()).toBe(10);
        await page.keyboard.press("Escape");
        expect(await selected(page)).toEqual([]);
        // Start, and when it is over, Undo this batch.
        await page.keyboard.press("Control+Enter");
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
        expect(await focused(page)).toBe("start");
        await page.keyboard.press("Tab");
        await page.keyboard.press("Tab");
        expect(await focused(page)).toBe("undo-batch");
        expect(await ring()).not.toBe("none");
        await page.keyboard.press("Enter");
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^Undone/);
        expect(await calls(page, "undo_batch")).toHaveLength(1);
    });
});
