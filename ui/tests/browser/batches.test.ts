// The kept batches against the stand-in host: the view's states (newest first, each with its folder, time,
// counts and state, and what can be done with it), reached and left by keyboard at every width, checked by
// axe, with screenshots; an undo from it of a run before a stop and a new Start, a refusal beside a
// running watch, a batch forgotten; and the rows after an undo made elsewhere: back to be started, at the
// path their file has now, with their edits.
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
const WIDE = { width: 1280, height: 820 };

interface Kept {
    title: string;
    meta: string;
    state: string;
    buttons: string[];
}
const kept = (page: Page): Promise<Kept[]> =>
    page.$$eval("#batches-list li.kept", (lis) =>
        lis.map((li) => ({
            title: li.querySelector(".kept-title")!.textContent!,
            meta: li.querySelector(".kept-meta")!.textContent!,
            state: li.querySelector(".kept-state")!.textContent!,
            buttons: [...li.querySelectorAll("button")].map((b) => b.textContent!),
        })),
    );
const entry_button = (page: Page, n: number, label: string) =>
    page.locator("#batches-list li.kept").nth(n).getByRole("button", { name: label, exact: true });
const status_of = (page: Page) => rows(page).then((all) => all.map((r) => [r.id, r.status, r.message]));
const TODAY = /^Today, \d\d:\d\d · /;

// The earlier runs the stand-in keeps, oldest last.
const EARLIER: Kept[] = [
    {
        title: "Live",
        meta: "6 Mar 2025, 11:15 · 3 converted, 1 renamed · 1 file left",
        state: "undone in part",
        buttons: ["Undo the rest", "Forget"],
    },
    { title: "Bounceswatched folder", meta: "5 Mar 2025, 10:00 · 2 converted", state: "can be undone", buttons: ["Undo"] },
    { title: "Sessions", meta: "4 Mar 2025, 16:20 · 1 converted", state: "can be undone", buttons: ["Undo"] },
    { title: "Old Mixes", meta: "1 Mar 2025, 09:10 · 2 renamed", state: "undone", buttons: [] },
];

describe("the kept batches", () => {
    it.each([
        [SMALL, "520x640"],
        [LARGE, "680x820"],
        [WIDE, "1280x820"],
    ])("are listed newest first with what each changed, reached and left by keyboard (%s)", async (size, name) => {
        const page = await page_with("fakehost&tick=2", size);
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
        await page.focus("#batches-open");
        await page.keyboard.press("Enter");
        await expect.poll(() => kept(page), POLL).toHaveLength(5);
        const [ours, ...earlier] = await kept(page);
        expect(ours.title).toBe("Sessions");
        expect(ours.meta).toMatch(TODAY);
        expect(ours.meta.replace(TODAY, "")).toBe("6 converted, 2 renamed");
        expect([ours.state, ours.buttons]).toEqual(["can be undone", ["Undo"]]);
        expect(earlier).toEqual(EARLIER);
        expect(await text(page, "#batches-dropped")).toBe("2 older batches are no longer kept.");
        expect(await page.getAttribute("#batches-open", "aria-expanded")).toBe("true");
        // Everything lies within the window, nothing runs out sideways, and the list behind is out of reach.
        const out = await page.evaluate(() =>
            [...document.querySelectorAll<HTMLElement>("#batches button, #batches .kept-about")]
                .filter((e) => {
                    const r = e.getBoundingClientRect();
                    return r.left < 0 || r.right > innerWidth || e.scrollWidth > e.clientWidth + 1;
                })
                .map((e) => e.textContent),
        );
        expect(out).toEqual([]);
        expect(await page.evaluate(() => document.querySelector<HTMLElement>("section.files")!.inert)).toBe(true);
        // The keyboard: Close first, then each batch's buttons, in order.
        expect(await focused(page)).toBe("batches-close");
        await page.keyboard.press("Tab");
        expect(await page.evaluate(() => document.activeElement!.textContent)).toBe("Undo");
        await page.keyboard.press("Tab");
        expect(await page.evaluate(() => document.activeElement!.textContent)).toBe("Undo the rest");
        expect(await accessibility_faults(page)).toEqual([]);
        await screenshot(page, `batches-${name}`);
        await page.keyboard.press("Escape");
        expect(await visible(page, "#batches")).toBe(false);
        expect(await focused(page)).toBe("batches-open");
        expect(await page.evaluate(() => document.querySelector<HTMLElement>("section.files")!.inert)).toBe(false);
    });

    it("says a running batch runs, offers nothing for it, and follows it as it stops", async () => {
        const page = await page_with("fakehost&stall=12&kept=none", SMALL);
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => rows(page).then((r) => r.filter((x) => x.state === "done").length), POLL).toBe(1);
        await page.click("#batches-open");
        await expect.poll(() => kept(page), POLL).toHaveLength(1);
        expect((await kept(page))[0]).toMatchObject({ state: "running", buttons: [] });
        // Escape closes the view, not the batch.
        await page.keyboard.press("Escape");
        expect(await visible(page, "#batches")).toBe(false);
        expect(await visible(page, "#stop")).toBe(true);
        expect(await calls(page, "cancel")).toEqual([]);
        // Stopped while the view shows it: it can be undone now.
        await page.click("#batches-open");
        await page.click("#stop");
        await expect.poll(() => kept(page).then((k) => [k[0]?.state, k[0]?.buttons]), POLL).toEqual([
            "can be undone",
            ["Undo"],
        ]);
    });

    it("undoes a run before a stop and a new Start, refuses beside a running watch, and forgets", async () => {
        const page = await page_with("fakehost&stall=12", LARGE);
        await add_canned(page);
        // Two runs: each stopped after its first file.
        for (const run of [1, 2]) {
            await page.click("#start");
            await expect.poll(() => rows(page).then((r) => r.filter((x) => x.state === "done").length), POLL).toBe(run);
            await page.click("#stop");
            await expect.poll(() => visible(page, "#undo-batch"), POLL).toBe(true);
        }
        await page.click("#batches-open");
        await expect.poll(() => kept(page), POLL).toHaveLength(6);
        const first_run = (await kept(page))[1];
        expect([first_run.meta.replace(TODAY, ""), first_run.state]).toEqual(["1 converted", "can be undone"]);
        await entry_button(page, 1, "Undo").click();
        await expect.poll(() => text(page, "#status"), POLL).toBe("Undone: 1 moved to the trash.");
        expect(await text(page, "#batches-said")).toBe("Undone: 1 moved to the trash.");
        await expect.poll(() => kept(page).then((k) => k[1].state), POLL).toBe("undone");
        // Its row can be started again; the second run's stays as it is, and can still be undone below.
        const seen = await status_of(page);
        expect(seen.slice(0, 2)).toEqual([
            [1, "Undone", "moved to the trash"],
            [2, "Converted", ""],
        ]);
        expect(await visible(page, "#undo-batch")).toBe(true);
        const [[id]] = (await calls(page, "undo_batch")) as string[][];
        expect(id).toMatch(/^\d{8}-\d{6}-\d{3}$/);

        // A running watch over a batch's folder: refused, in the note, which the view does not cover.
        await page.click("#batches-close");
        await page.click("#watch-pick");
        await expect.poll(() => page.getAttribute("#watch-switch", "aria-checked"), POLL).toBe("true");
        await page.click("#batches-open");
        await expect.poll(() => kept(page).then((k) => k[3]?.title), POLL).toBe("Bounceswatched folder");
        await entry_button(page, 3, "Undo").click();
        await expect.poll(() => text(page, "#note-text"), POLL).toBe(
            "Could not undo the batch: Stop the watch on /home/ada/Music/Bounces first",
        );
        const on_top = await page.evaluate(() => {
            const r = document.getElementById("note-text")!.getBoundingClientRect();
            return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.id;
        });
        expect(on_top).toBe("note-text");
        expect((await kept(page))[3].state).toBe("can be undone");
        await screenshot(page, "batches-refused-680x820");

        // Undone in part: forgotten, it is no longer listed.
        await entry_button(page, 2, "Forget").click();
        await expect.poll(() => kept(page).then((k) => k.map((x) => x.title)), POLL).toEqual([
            "Sessions",
            "Sessions",
            "Bounceswatched folder",
            "Sessions",
            "Old Mixes",
        ]);
        expect(await calls(page, "drop_batch")).toEqual([["20250306-101500-000"]]);
        expect(await accessibility_faults(page)).toEqual([]);
    });
});

describe("rows after an undo made elsewhere", () => {
    const files = [
        entry("Band - Song mix2.wav", "/music/a/Band - Song mix2.wav"),
        entry("Kettle – Morning Run mix2.mp3", "/music/b/Kettle – Morning Run mix2.mp3"),
    ];
    const items = async (page: Page, n: number) => ((await calls(page, "start"))[n] as unknown[])[0];

    it("go back to be started, with their edits, at the path their file has now", async () => {
        const page = await page_with("fakehost&tick=2&kept=none", LARGE);
        await expect.poll(() => visible(page, "#batches-open"), POLL).toBe(true);
        await host_add(page, files);
        // A report naming a row that no batch has finished (ids of a page loaded since) changes nothing.
        await undone_by_program(page, [row(1, "/music/a/MP3/Band—Song (mix2).mp3", null, "result")]);
        expect(await status_of(page)).toEqual([
            [1, "Convert", ""],
            [2, "Rename", ""],
        ]);
        // The first row's title edited in place.
        await page.locator("li.row").first().focus();
        await page.keyboard.press("Enter");
        await page.keyboard.press("Tab");
        await page.keyboard.press("Control+a");
        await page.keyboard.type("Harbour Lights");
        await page.keyboard.press("Enter");
        await page.click("#start");
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^All 2 files done/);
        expect(await page.isEnabled("#start")).toBe(false);

        await page.evaluate(() => window.fakeHost!.undo_elsewhere());
        await expect.poll(() => status_of(page), POLL).toEqual([
            [1, "Undone", "moved to the trash"],
            [2, "Undone", "restored"],
        ]);
        expect(await text(page, "#status")).toBe("Undone: 1 restored and 1 moved to the trash.");
        expect((await rows(page)).map((r) => [r.state, r.to])).toEqual([
            ["pending", "Band—Harbour Lights (mix2).mp3"],
            ["pending", "Kettle—Morning Run (mix2).mp3"],
        ]);
        await screenshot(page, "undone-elsewhere-680x820");
        // The last batch is undone: nothing of it to undo or show.
        expect(await visible(page, "#undo-batch")).toBe(false);
        expect(await visible(page, "#reveal")).toBe(false);
        expect(await text(page, "#start")).toBe("Start 2 files");
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(2);
        expect(await items(page, 1)).toEqual([
            { id: 1, path: "/music/a/Band - Song mix2.wav", title: "Harbour Lights" },
            { id: 2, path: "/music/b/Kettle – Morning Run mix2.mp3" },
        ]);
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^All 2 files done/);

        // The program's word on where a restored file is now is what the next Start sends; a report whose
        // result is not the row's (another batch's, a page loaded since) changes nothing.
        const results = (await page.evaluate(() => window.fakeHost!.bridge.results!())) as { id: number; path: string }[];
        await undone_by_program(page, [
            row(1, "/music/a/MP3/Someone else's.mp3", null, "result"),
            row(2, results.find((r) => r.id === 2)!.path, "/music/b/Kettle - Morning Run mix2.mp3", "rename"),
        ]);
        await expect.poll(() => status_of(page), POLL).toEqual([
            [1, "Converted", ""],
            [2, "Undone", "restored"],
        ]);
        expect((await rows(page))[1].from).toBe("Kettle - Morning Run mix2.mp3");
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(3);
        expect(await items(page, 2)).toEqual([{ id: 2, path: "/music/b/Kettle - Morning Run mix2.mp3" }]);
        expect(await accessibility_faults(page)).toEqual([]);
    });

    it("are left alone by the undo, made here, of an earlier run's batch whose ids and results match", async () => {
        const page = await page_with("fakehost&tick=2", LARGE);
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
        await page.click("#batches-open");
        await expect.poll(() => kept(page).then((k) => k[3]?.meta), POLL).toBe("4 Mar 2025, 16:20 · 1 converted");
        await entry_button(page, 3, "Undo").click();
        await expect.poll(() => text(page, "#status"), POLL).toBe("Undone: 1 moved to the trash.");
        expect((await status_of(page))[0]).toEqual([1, "Converted", ""]);
        expect(await visible(page, "#undo-batch")).toBe(true);
    });
});

// One result a batch of this tab made, taken back (trashed, or restored `to`), as the program reports it.
function row(item: number, path: string, to: string | null, step: string) {
    return { step, item, path, to, outcome: to ? "restored" : "trashed", text: to ? "restored" : "moved to the trash" };
}

// The program tells the page of an undo made elsewhere (App.batchUndone).
function undone_by_program(page: Page, rows: ReturnType<typeof row>[]): Promise<void> {
    return page.evaluate(
        (rows) =>
            window.App!.batchUndone({
                id: "20250307-141502-123",
                started: "2025-03-07T15:15:02+01:00",
                already: false,
                rows: rows as never,
                restored: rows.filter((r) => r.to).length,
                trashed: rows.filter((r) => !r.to).length,
                left: 0,
                summary: "Undone.",
            }),
        rows,
    );
}
