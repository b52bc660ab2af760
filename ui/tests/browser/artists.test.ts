// One artist for many rows, in the built page with the stand-in host: the rows without an artist take it,
// the artists rows have of their own stay unless the user asks ("also replace the artists they have"), the
// MP3s gathered as already named are never renamed by it, and one Ctrl+Z takes it back.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { LARGE, SMALL, accessibility_faults, entry, host_add, text, use_browser } from "./pages";

const page_with = use_browser();

const DIR = "/home/ada/Music/Nightjar LP";
// A project folder: two rows with artists of their own, two without, two MP3s already named right.
const FOLDER = [
    "Kalinka - Birch Song mix1.wav",
    "hollow road master1.aif",
    "Sévérine - Sel demo2.flac",
    "paper moon demo2.ogg",
    "Lanterns (mix2).mp3",
    "Glass Harbour (master1).mp3",
].map((name) => entry(name, `${DIR}/${name}`));

const named_row = (page: Page, id: number) => page.locator(`li.row[data-id="${id}"]`);
// Every row's new name by id, the gathered ones included (read from the records, not the elements).
const new_names = (page: Page) =>
    page.evaluate(() => {
        const names: Record<number, string> = {};
        for (const li of document.querySelectorAll<HTMLElement>("li.row")) names[Number(li.dataset.id)] = li.querySelector(".new")!.textContent!;
        return names;
    });

const RULES = {
    1: "Kalinka\u2014Birch Song (mix1).mp3",
    2: "hollow road (master1).mp3",
    3: "Sévérine\u2014Sel (demo2).mp3",
    4: "paper moon (demo2).mp3",
    5: "Lanterns (mix2).mp3",
    6: "Glass Harbour (master1).mp3",
};

async function shown_all(page: Page): Promise<void> {
    if ((await text(page, "#named-toggle")) === "show") await page.click("#named-toggle");
}

async function box_for_selection(page: Page, artist: string): Promise<void> {
    await page.getByRole("button", { name: "Artist for the selected rows…" }).click();
    expect(await page.isVisible("#artist-dialog")).toBe(true);
    await page.fill("#artist-input", artist);
}

describe("one artist for the selected rows", () => {
    it.each([
        [LARGE, "680x820"],
        [SMALL, "520x640"],
    ])("gives it to the rows without one, keeps their own unless asked, never renames the named MP3s (%s)", async (size, name) => {
        const page = await page_with("fakehost&stall=0", size);
        await host_add(page, FOLDER);
        expect(await text(page, "#named-text")).toBe("2 MP3s already named:");

        // Every row shown selected: the two without an artist take it, Kalinka and Sévérine keep theirs.
        await named_row(page, 1).click();
        await page.keyboard.press("Control+a");
        expect(await text(page, "#selection-count")).toBe("4 selected");
        await box_for_selection(page, "Nightjar");
        expect(await text(page, "#artist-sub")).toBe("One artist for the 2 selected files without one.");
        expect(await page.isVisible("#artist-replace")).toBe(true);
        expect(await page.isChecked("#artist-replace")).toBe(false);
        expect(await text(page, "#artist-replace-text")).toBe("also replace the artists they have (2)");
        expect(await text(page, "#artist-one")).toBe("2 files");
        expect(await text(page, "#artist-preview")).toBe("Nightjar\u2014hollow road (master1).mp3");
        await screenshot(page, `bulk-artist-${name}`);
        expect(await accessibility_faults(page)).toEqual([]);
        await page.keyboard.press("Enter");
        expect(await page.isVisible("#artist-dialog")).toBe(false);
        await shown_all(page);
        expect(await new_names(page)).toEqual({
            ...RULES,
            2: "Nightjar\u2014hollow road (master1).mp3",
            4: "Nightjar\u2014paper moon (demo2).mp3",
        });
        // One step takes it back.
        await page.keyboard.press("Control+z");
        expect(await new_names(page)).toEqual(RULES);
        expect(await text(page, "#announce")).toBe("Undone: Artist Nightjar for 2 files.");

        // Asked to: every selected row takes it, but the MP3s already named, selected with their folder.
        await named_row(page, 2).click();
        await page.click("#sel-folder");
        expect(await text(page, "#selection-count")).toBe("6 selected");
        await box_for_selection(page, "Nightjar");
        expect(await text(page, "#artist-sub")).toBe("One artist for the 2 selected files without one. 2 MP3s already named keep their name.");
        await page.check("#artist-replace");
        expect(await text(page, "#artist-sub")).toBe(
            "One artist for the 4 selected files, in place of what their names give. 2 MP3s already named keep their name.",
        );
        expect(await text(page, "#artist-one")).toBe("4 files");
        await page.click("#artist-one");
        expect(await new_names(page)).toEqual({
            ...RULES,
            1: "Nightjar\u2014Birch Song (mix1).mp3",
            2: "Nightjar\u2014hollow road (master1).mp3",
            3: "Nightjar\u2014Sel (demo2).mp3",
            4: "Nightjar\u2014paper moon (demo2).mp3",
        });
        expect(await text(page, "#named-text")).toBe("2 MP3s already named:");
        await page.keyboard.press("Control+z");
        expect(await new_names(page)).toEqual(RULES);

        // Only rows that have artists selected: the box means them, ticked already.
        await named_row(page, 1).click();
        await named_row(page, 3).click({ modifiers: ["Control"] });
        await box_for_selection(page, "Nightjar");
        expect(await page.isChecked("#artist-replace")).toBe(true);
        expect(await text(page, "#artist-one")).toBe("2 files");
        await page.uncheck("#artist-replace");
        expect(await page.isDisabled("#artist-one")).toBe(true);
        await page.keyboard.press("Escape");

        // "All N without an artist" from one row's pill: the named MP3s without an artist are not counted.
        await page.keyboard.press("Escape");
        await named_row(page, 4).locator(".missing").click();
        expect(await page.isVisible("#artist-replace")).toBe(false);
        await page.fill("#artist-input", "Nightjar");
        await page.getByRole("button", { name: "All 2 without an artist" }).click();
        expect(await new_names(page)).toEqual({
            ...RULES,
            2: "Nightjar\u2014hollow road (master1).mp3",
            4: "Nightjar\u2014paper moon (demo2).mp3",
        });
        expect(await text(page, "#named-text")).toBe("2 MP3s already named:");
    });
});
