// Suggested names on the rows, in the built page with the stand-in's project folder (folder=nightjar): each
// shown under the rules' name with its reasons, accepted with S or a click, for the selection or the whole
// list with a count, each acceptance one step that Ctrl+Z takes back; names the user gave, the rows' own
// artists and the MP3s already named are never replaced by one.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { LARGE, POLL, SMALL, accessibility_faults, calls, text, use_browser } from "./pages";

const page_with = use_browser();
const WIDE = { width: 1280, height: 820 };

const row = (page: Page, id: number) => page.locator(`li.row[data-id="${id}"]`);
const new_name = (page: Page, id: number) => row(page, id).locator(".new").textContent();
// Every row shown: id -> [new name, the suggestion's line ("" when none), its pill].
const seen = (page: Page) =>
    page.$$eval("li.row", (lis) =>
        Object.fromEntries(
            lis.map((li) => {
                const line = li.querySelector(".suggestion") as HTMLElement;
                const pill = li.querySelector(".edited") as HTMLElement;
                return [
                    Number((li as HTMLElement).dataset.id),
                    [li.querySelector(".new")!.textContent!, line.hidden ? "" : line.querySelector(".suggestion-text")!.textContent!, pill.hidden ? "" : pill.textContent!],
                ];
            }),
        ),
    );

// The rules' names of the folder's rows shown, and what is suggested for them.
const RULES: Record<number, string> = {
    1: "GH master 16bit 44k.mp3",
    2: "Nightjar\u2014paper moon (demo2).mp3",
    3: "Nightjar GlassHarbour (mix5).mp3",
    4: "Nightjar\u2014Glass Harbour (mix4).mp3",
    5: "hollow road\u2014(24bit)(master1).mp3",
    6: "Nightjar\u2014Hollow Road (mix2).mp3",
    7: "Nightjar\u2014Lanterns (mix1).mp3",
    8: "Nightjar\u2014Lanterns (mix2).mp3",
    9: "Nightjar\u2014Lanterns MASTER.mp3",
    10: "Nightjar\u2014Tidewater (mix3).mp3",
    11: "Nightjar\u2014Tidewater final master.mp3",
    12: "old (demo2009).mp3",
    13: "Kalinka\u2014Birch Song (mix1).mp3",
    14: "Sévérine\u2014Sel (demo2).mp3",
};
const SUGGESTED: Record<number, [string, string]> = {
    1: ["Nightjar\u2014Glass Harbour (master1)", "the title tag, 1 other file of this song by Nightjar, master with no number: the first"],
    2: ["Nightjar\u2014Paper Moon (demo2)", "the title tag"],
    3: ["Nightjar\u2014Glass Harbour (mix5)", "the name begins with the artist, Nightjar, \u201cGlass Harbour\u201d, as this folder writes it, 9 files of this folder by Nightjar"],
    5: ["Nightjar\u2014Hollow Road (master1)", "\u201chollow road\u201d is the title: only notes follow the dash, \u201c24bit\u201d: a technical note, not the title, \u201cHollow Road\u201d, as this folder writes it, 1 other file of this song by Nightjar"],
    9: ["Nightjar\u2014Lanterns (master1)", "MASTER with no number: the first"],
    11: ["Nightjar\u2014Tidewater (master1)", "final master with no number: the first"],
    12: ["Nightjar\u2014old (demo1)", "9 files of this folder by Nightjar, \u201c2009\u201d is a year, not a demo number: the first"],
};

// What every row shows with the rows `accepted` named as suggested, the others offering their suggestion.
function expected(accepted: number[], own: Record<number, [string, string, string]> = {}) {
    const out: Record<number, [string, string, string]> = {};
    for (const [id, name] of Object.entries(RULES)) {
        const s = SUGGESTED[Number(id)];
        if (s && accepted.includes(Number(id))) out[Number(id)] = [`${s[0]}.mp3`, "", "suggested"];
        else out[Number(id)] = [name, s ? `Suggested: ${s[0]} \u2014 ${s[1]}` : "", ""];
    }
    return { ...out, ...own };
}

async function open_project(page: Page): Promise<void> {
    await page.getByRole("button", { name: "Add folder…" }).first().click();
    await expect.poll(() => text(page, "#count"), POLL).toMatch(/^15 files/);
    await expect.poll(() => text(page, "#suggested-text"), POLL).toBe("7 names suggested:");
}

describe("suggested names", () => {
    it.each([
        [SMALL, "520x640"],
        [LARGE, "680x820"],
        [WIDE, "1280x820"],
    ])("show under the rules' names with their reasons (%s)", async (size, name) => {
        const page = await page_with("fakehost&stall=0&pick=20&folder=nightjar", size);
        await open_project(page);
        const first = await seen(page);
        // The rows in view: every one shows what it should.
        for (const id of Object.keys(first)) expect([Number(id), first[Number(id)]]).toEqual([Number(id), expected([])[Number(id)]]);
        expect(await text(page, "#named-text")).toBe("1 MP3 already named:");
        await screenshot(page, `suggestions-${name}`);
        expect(await accessibility_faults(page)).toEqual([]);
    });

    it("are accepted one at a time, for the selection and for the whole list, each taken back with Ctrl+Z", async () => {
        const page = await page_with("fakehost&stall=0&pick=20&folder=nightjar", { width: 680, height: 1400 });
        await open_project(page);
        expect(await seen(page)).toEqual(expected([]));

        // One row by its key, S.
        await row(page, 1).focus();
        await page.keyboard.press("s");
        expect(await seen(page)).toEqual(expected([1]));
        expect(await text(page, "#announce")).toBe("Suggested name for GH_master_16bit_44k.wav accepted.");
        expect(await text(page, "#suggested-text")).toBe("6 names suggested:");
        await page.keyboard.press("Control+z");
        expect(await seen(page)).toEqual(expected([]));
        // ... and by a click on its Accept.
        await row(page, 2).locator(".accept-suggestion").click();
        expect(await seen(page)).toEqual(expected([2]));

        // The selection: rows with and without one; the count is of those with one.
        await row(page, 3).click();
        await row(page, 4).click({ modifiers: ["Control"] });
        await row(page, 5).click({ modifiers: ["Control"] });
        expect(await text(page, "#sel-accept")).toBe("Accept suggestions (2)");
        await page.click("#sel-accept");
        expect(await seen(page)).toEqual(expected([2, 3, 5]));
        expect(await page.isVisible("#sel-accept")).toBe(false);
        await page.keyboard.press("Control+z");
        expect(await seen(page)).toEqual(expected([2]));
        await page.click("#sel-none");

        // A name the user gave is theirs: no suggestion in its place, and "Accept suggestions" passes it by.
        await row(page, 12).focus();
        await page.keyboard.press("Enter");
        await page.fill("#ed-title", "Old Song");
        await page.keyboard.press("Enter");
        const own = { 12: ["Old Song (demo2009).mp3", "", "edited"] as [string, string, string] };
        expect(await seen(page)).toEqual(expected([2], own));

        // The whole list, one step.
        expect(await text(page, "#suggested-text")).toBe("5 names suggested:");
        await page.click("#accept-all");
        const all = [1, 2, 3, 5, 9, 11];
        expect(await seen(page)).toEqual(expected(all, own));
        expect(await text(page, "#announce")).toBe("Suggested names for 5 files accepted.");
        expect(await page.isVisible("#suggested")).toBe(false);
        await page.click("#named-toggle"); // the MP3 already named: as it was
        expect(await new_name(page, 15)).toBe("Nightjar\u2014Paper Moon (mix1).mp3");
        await screenshot(page, "suggestions-accepted-680x1400");
        await page.keyboard.press("Control+z");
        expect(await new_name(page, 1)).toBe(RULES[1]);
        expect(await text(page, "#suggested-text")).toBe("5 names suggested:");
        await page.keyboard.press("Control+Shift+z");

        // Start sends the accepted names as the user's own.
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        const items = ((await calls(page, "start"))[0] as [{ id: number; artist?: string; title?: string; labels?: string[] }[]])[0];
        expect(items.find((i) => i.id === 1)).toMatchObject({ artist: "Nightjar", title: "Glass Harbour", labels: ["master1"] });
        expect(items.find((i) => i.id === 13)).not.toHaveProperty("artist");
    });

    it("follow the folder's rows as they come and go", async () => {
        const page = await page_with("fakehost&stall=0&pick=20&folder=nightjar");
        await open_project(page);
        // Without the tagged files, the folder no longer agrees on an artist for the old demo.
        const tagged = [7, 8, 9, 10, 11];
        for (const id of tagged) await row(page, id).click({ modifiers: ["Control"] });
        await page.getByRole("button", { name: "Remove selected" }).click();
        await expect.poll(() => row(page, 12).locator(".suggestion-text").textContent(), POLL).toBe(
            "Suggested: old (demo1) \u2014 \u201c2009\u201d is a year, not a demo number: the first",
        );
        await page.keyboard.press("Control+z");
        await expect.poll(() => row(page, 12).locator(".suggestion-text").textContent(), POLL).toBe(
            `Suggested: ${SUGGESTED[12][0]} \u2014 ${SUGGESTED[12][1]}`,
        );
    });
});
