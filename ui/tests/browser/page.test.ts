// The built page in a real browser, with the fake host (?fakehost) or a stub bridge standing in for the
// program. Calls from the program are made the way the program makes them: script text such as
// App.addFiles([...]) evaluated in the page.
import { describe, expect, it } from "vitest";
import { dump } from "../../src/host/json";
import { screenshot } from "./browser";
import {
    LARGE,
    POLL,
    SMALL,
    add_canned,
    calls,
    changed_by,
    entry,
    focused as focused_in,
    host_add,
    release,
    rows,
    text,
    use_browser,
    visible,
} from "./pages";

const page_with = use_browser();

const CANNED = [
    ["Nightfall - Glass Harbour (mix3).wav", "Nightfall—Glass Harbour (mix3).mp3", "Convert", ""],
    ["Артист — Песня (микс2).flac", "Артист—Песня (mix2).mp3", "Convert", ""],
    ["Velvet Static - Low Tide demo 2 mstr v1.aiff", "Velvet Static—Low Tide (demo2—master1).mp3", "Convert", ""],
    ["track 07 master2.mp3", "track 07 (master2).mp3", "Rename", "no artist"],
    [
        "The Long Name Orchestra featuring Everyone We Know - An Extremely Long Title That Will Not Fit (Extended Club Version) mix12.wav",
        "The Long Name Orchestra featuring Everyone We Know—An Extremely Long Title That Will Not Fit (Extended Club Version)(mix12).mp3",
        "Convert",
        "",
    ],
    ["corrupt take.wav", "corrupt take.mp3", "Convert", "no artist"],
    ["DEMO1.m4a", "Untitled track (demo1).mp3", "Convert", "no artist or title"],
    ["Kettle – Morning Run mix2.mp3", "Kettle—Morning Run (mix2).mp3", "Rename", ""],
    ["Bad\udcffName - Bytes.ogg", "Bad\udcffName—Bytes.mp3", "Convert", ""],
    ["missing stem mix4.wav", "missing stem (mix4).mp3", "Convert", "no artist"],
];

describe("engine status", () => {
    it("is quiet when ffmpeg is found; nothing to start on an empty list", async () => {
        for (const [size, name] of [
            [LARGE, "empty-680x820"],
            [SMALL, "empty-520x640"],
        ] as const) {
            const page = await page_with("fakehost", size);
            await expect.poll(() => visible(page, "#engine-status"), POLL).toBe(true);
            expect(await text(page, "#engine-path")).toBe("/usr/bin/ffmpeg");
            expect(await visible(page, "#engine-banner")).toBe(false);
            expect(await visible(page, "#drop")).toBe(true);
            expect(await page.isDisabled("#start")).toBe(true);
            // The made-up row laid out while the page waits for files (the rows' fonts) has gone again.
            await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
            expect(await page.evaluate(() => document.querySelectorAll("ul, li").length)).toBe(1);
            await screenshot(page, name);
        }
    });

    it("shows the whole message in a banner when ffmpeg is missing, and Start stays disabled", async () => {
        for (const [size, name] of [
            [LARGE, "engine-missing-680x820"],
            [SMALL, "engine-missing-520x640"],
        ] as const) {
            const page = await page_with("fakehost&engine=missing", size, record_copies);
            await expect.poll(() => visible(page, "#engine-banner"), POLL).toBe(true);
            expect(await text(page, "#engine-error")).toBe(
                "ffmpeg with MP3 (LAME) support not found; found without MP3 support: /usr/bin/ffmpeg (no libmp3lame).",
            );
            // The command that installs ffmpeg stands on one line, never broken inside, and copies with a click.
            expect(await text(page, "#engine-install")).toMatch(/^\s*Install it with:\s*sudo apt install ffmpeg\s*Copy\s*$/);
            expect(await page.$eval("#engine-command", (e) => e.getClientRects().length)).toBe(1);
            await page.click("#engine-copy");
            await expect.poll(() => text(page, "#engine-copy"), POLL).toBe("Copied");
            expect(await page.evaluate(() => (window as unknown as { copied: string[] }).copied)).toEqual([
                "sudo apt install ffmpeg",
            ]);
            expect(await visible(page, "#engine-status")).toBe(false);
            await add_canned(page);
            expect(await page.isDisabled("#start")).toBe(true);
            await screenshot(page, name);
            await page.click("#engine-retry");
            await expect.poll(async () => (await calls(page, "engine")).length, POLL).toBe(2);
        }
    });
});

describe("listing", () => {
    it("shows each file's current name, the name it will get, its size and what will happen", async () => {
        const page = await page_with("fakehost&pick=hold");
        await page.getByRole("button", { name: "Add files…" }).first().click();
        // The listing takes a while: the page says so until it arrives.
        expect(await visible(page, "#reading")).toBe(true);
        expect(await page.isDisabled("#add")).toBe(true);
        expect(await page.locator("li.row").count()).toBe(0);
        expect(await release(page)).toBe(1);
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(10);
        expect(await visible(page, "#reading")).toBe(false);
        expect(await visible(page, "#reading-more")).toBe(false);

        const seen = await rows(page);
        expect(seen.map((r) => [r.from, r.to, r.status, r.missing])).toEqual(CANNED);
        // Converted files go into the MP3 folder by default; MP3 sources are renamed where they are.
        expect(seen.map((r) => r.dir)).toEqual(CANNED.map((c) => c[2] === "Convert"));
        expect(await text(page, "#count")).toBe("10 files · 263 MB");
        // The damaged file's listing read no length and no tags: it is flagged before anything starts.
        expect(await text(page, "#status")).toBe("Ready: 8 to convert and 2 to rename. 1 file may be unreadable.");
        expect(await page.locator("li.row .suspect:visible").count()).toBe(1);
        expect(await page.locator("li.row").nth(5).locator(".suspect").isVisible()).toBe(true);
        expect(await page.isEnabled("#start")).toBe(true);

        // A long name takes more lines rather than lose what tells it apart: whole lines, then the last one
        // ending in the revision labels and ".mp3" (shortened before them when three lines are not enough);
        // a pointer resting on it shows it whole, and on the current name its path too.
        const long = page.locator("li.row").nth(4).locator(".new");
        const cut = await long.evaluate((e) => {
            const head = e.querySelector(".head")!;
            return [
                [...e.querySelectorAll(".first > span")].map((l) => l.textContent),
                head.scrollWidth > head.clientWidth,
                e.querySelector(".tail")!.textContent,
            ];
        });
        // (Beside the level read-out, its room kept in every row, this one takes its three lines and is
        // shortened in the last, before its labels.)
        expect(cut).toEqual([["The Long Name Orchestra featuring ", "Everyone We Know—An Extremely Long "], true, "(mix12).mp3"]);
        await long.hover();
        await expect.poll(() => visible(page, "#tip"), POLL).toBe(true);
        expect(await text(page, "#tip")).toBe(CANNED[4][1]);
        await page.locator("li.row").nth(4).locator(".from").hover();
        await expect.poll(() => text(page, "#tip"), POLL).toBe(`${CANNED[4][0]}\n/home/ada/Music/Sessions/${CANNED[4][0]}`);
        await page.getByRole("radio", { name: "Beside the originals" }).click();
        expect((await rows(page)).some((r) => r.dir)).toBe(false);
    });

    it("adds what the window lists after a drop, showing that files are being read until then", async () => {
        const page = await page_with("fakehost&pick=hold");
        const outcome = await page.evaluate(() => {
            let reached_window = false;
            window.addEventListener("drop", () => (reached_window = true), { once: true });
            const dt = new DataTransfer();
            dt.items.add(new File(["x"], "Dropped - Song mix5.wav"));
            const enter = new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true });
            document.body.dispatchEvent(enter);
            const dragging = document.getElementById("app")!.classList.contains("is-dragging");
            const drop = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
            document.body.dispatchEvent(drop);
            return { dragging, prevented: drop.defaultPrevented, reached_window };
        });
        // The page accepts the drop and lets the event go on to the window's own listeners.
        expect(outcome).toEqual({ dragging: true, prevented: true, reached_window: true });
        expect(await visible(page, "#reading")).toBe(true);
        expect(await page.locator("li.row").count()).toBe(0);
        expect(await release(page)).toBe(1);
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(1);
        expect((await rows(page))[0].to).toBe("Dropped—Song (mix5).mp3");
        expect(await visible(page, "#reading")).toBe(false);
        expect(await page.$eval("#app", (e) => e.classList.contains("is-dragging"))).toBe(false);
    });

    it("says so when a drop held no audio files", async () => {
        const page = await page_with("", LARGE, stub_bridge);
        await page.evaluate(() => {
            const dt = new DataTransfer();
            dt.items.add(new File(["x"], "notes"));
            document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
        });
        expect(await visible(page, "#reading")).toBe(true);
        await page.evaluate("App.addFiles([])");
        expect(await visible(page, "#reading")).toBe(false);
        expect(await text(page, "#note")).toBe("No audio files in what was dropped.");
        expect(await page.locator("li.row").count()).toBe(0);
    });

    it("skips paths already in the list and says how many, removes a row and clears the list", async () => {
        const page = await page_with("fakehost&stall=0");
        const twice = entry("Same - Song.wav", "/music/Same - Song.wav");
        await host_add(page, [twice, twice, entry("Other - B.mp3"), entry("Third.wav")]);
        expect((await rows(page)).map((r) => [r.id, r.to])).toEqual([
            [1, "Same—Song.mp3"],
            [2, "Other—B.mp3"],
            [3, "Third.mp3"],
        ]);
        expect(await text(page, "#note")).toBe("1 file already in the list was skipped.");
        await host_add(page, [entry("Other - B.mp3"), twice]);
        expect(await text(page, "#note")).toBe("2 files already in the list were skipped.");
        expect(await page.locator("li.row").count()).toBe(3);
        await page.locator("li.row").nth(1).locator(".remove").click();
        expect(await text(page, "#count")).toBe("2 files · 2.47 kB");
        // A removed file may come back.
        await host_add(page, [entry("Other - B.mp3")]);
        expect((await rows(page)).map((r) => r.id)).toEqual([1, 3, 4]);
        await page.locator("li.row").nth(2).locator(".remove").click();
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toEqual([
            [
                [
                    { id: 1, path: "/music/Same - Song.wav" },
                    { id: 3, path: "/music/Third.wav" },
                ],
                "folder",
            ],
        ]);
        await page.click("#stop");
        await expect.poll(() => page.isEnabled("#clear"), POLL).toBe(true);
        await page.click("#clear");
        expect(await page.locator("li.row").count()).toBe(0);
        expect(await visible(page, "#drop")).toBe(true);
        expect(await page.isDisabled("#start")).toBe(true);
    });
});

describe("a batch", () => {
    it("plays to the end: progress, done and failed rows, the summary, and the file manager", async () => {
        for (const [size, name] of [
            [LARGE, "done-680x820"],
            [SMALL, "done-520x640"],
        ] as const) {
            const page = await page_with("fakehost&tick=5", size);
            await add_canned(page);
            await page.click("#start");
            expect(await visible(page, "#stop")).toBe(true);
            await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
            expect(await text(page, "#status")).toBe(
                "10 files: 6 converted to MP3 in the MP3 folder, 2 renamed in place and 2 failed.",
            );

            // The page sent every row once, in order, with its path exactly as listed.
            const [[items, mode]] = (await calls(page, "start")) as [[{ id: number; path: string }[], string]];
            expect(mode).toBe("folder");
            expect(items).toEqual(CANNED.map(([n], i) => ({ id: i + 1, path: `/home/ada/Music/Sessions/${n}` })));

            const seen = await rows(page);
            // A failure reads as a plain sentence, with the engine's own line as the detail.
            expect(seen.map((r) => [r.state, r.status, r.message, r.detail])).toEqual([
                ["done", "Converted", "", ""],
                ["done", "Converted", "", ""],
                ["done", "Converted", "", ""],
                ["done", "Renamed", "", ""],
                ["done", "Converted", "", ""],
                ["failed", "Failed", "Not an audio file or damaged", "ffmpeg: Invalid data found when processing input"],
                ["done", "Converted", "", ""],
                ["done", "Renamed", "", ""],
                ["done", "Converted", "", ""],
                ["failed", "Failed", "File not found", ""],
            ]);
            expect(await visible(page, "#start")).toBe(true);
            expect(await visible(page, "#stop")).toBe(false);
            // Some failed, most did not: the summary says so in its colour. Only the failed rows are left
            // to start again, and Start says so.
            expect(await page.$eval("#status", (e) => (e as HTMLElement).dataset.tone)).toBe("mixed");
            expect(await page.isEnabled("#start")).toBe(true);
            expect(await text(page, "#start")).toBe("Retry 2 failed");
            expect(await page.evaluate(() => document.title)).toBe("VELMORA Audio Converter");
            await screenshot(page, name);

            await page.getByRole("button", { name: "Show in file manager" }).click();
            await expect.poll(() => visible(page, "#note"), POLL).toBe(true);
            expect(await text(page, "#note")).toBe(
                'The file manager can\'t be opened from here. The converted files are in the "MP3" folder beside each original.',
            );
            expect(await calls(page, "reveal")).toHaveLength(1);
        }
    });

    it("shows each report of the program on its own row, and the overall line", async () => {
        const page = await page_with("fakehost&stall=0");
        await add_canned(page);
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        expect((await rows(page)).every((r) => r.status === "Waiting")).toBe(true);

        await page.evaluate("App.progress(1, 0)");
        await page.evaluate("App.progress(1, 0)"); // 0 may come twice
        // A progress report touches its own row and the overall line, nothing else.
        expect(await changed_by(page, "App.progress(1, 42)")).toEqual(["#overall-fill", "#status", "row 1"]);
        const first = page.locator("li.row").first();
        expect(await first.locator(".state").textContent()).toBe("42%");
        expect(await first.locator(".fill").evaluate((e) => e.style.transform)).toBe("scaleX(0.42)");
        // The status line tells the whole batch's percent, weighted by the files' lengths: 42% of the
        // first file (273 s of about 1,685 s of work) is 6% of it.
        expect(await text(page, "#status")).toMatch(/^Converting 1 of 10 · 6% overall · 0:0\d elapsed$/);
        expect(await page.evaluate(() => document.title)).toBe("6% · VELMORA Audio Converter");
        await screenshot(page, "running-680x820");

        await page.evaluate("App.fileDone(1)");
        await page.evaluate("App.progress(4, 0)");
        expect(await text(page, "#status")).toMatch(/^Renaming 2 of 10 · 16% overall · /);
        await page.evaluate("App.fileDone(4)");
        await page.evaluate(`App.fileError(2, ${dump("<b>no</b> [Errno 13] Permission denied: '/music/MP3'")})`);
        await page.evaluate("App.progress(999, 50)"); // a row the page no longer has: ignored
        expect(await text(page, "#status")).toMatch(/^3 of 10 finished · 25% overall · 1 failed · /);

        const seen = await rows(page);
        expect(seen.slice(0, 4).map((r) => [r.state, r.status, r.message])).toEqual([
            ["done", "Converted", ""],
            ["failed", "Failed", "<b>no</b> [Errno 13] Permission denied: '/music/MP3'"],
            ["queued", "Waiting", ""],
            ["done", "Renamed", ""],
        ]);
        expect(await page.locator("li.row b").count()).toBe(0);
        // The failed row is taller now: the rows below it move down, none left under it.
        const apart = () =>
            page.$$eval("li.row", (lis) =>
                lis.every((li, i) => i === 0 || li.getBoundingClientRect().top >= lis[i - 1].getBoundingClientRect().bottom - 0.5),
            );
        await expect.poll(apart, POLL).toBe(true);

        await page.evaluate(
            `App.allDone(${dump({ count: 10, converted: 1, renamed: 1, failed: 1, where: "the original folders", mode: "next", folderName: "" })})`,
        );
        // Where they went is what the page chose (and the rows show), whatever the program's words.
        expect(await text(page, "#status")).toBe(
            "10 files: 1 converted to MP3 in the MP3 folder, 1 renamed in place and 1 failed.",
        );
        expect(await page.evaluate(() => document.title)).toBe("VELMORA Audio Converter");
        expect(await text(page, "#start")).toBe("Start 7, retry 1");
        // Files that got no report can be started again, and only those that are not done are sent.
        expect((await rows(page))[2].status).toBe("Convert");
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(2);
        const [, [items]] = (await calls(page, "start")) as [unknown, [{ id: number }[]]];
        expect(items.map((i) => i.id)).toEqual([2, 3, 5, 6, 7, 8, 9, 10]);
    });

    it("stops: no summary, unfinished rows can be started again", async () => {
        const page = await page_with("fakehost&tick=5&stall=14", SMALL);
        await add_canned(page);
        await page.click("#start");
        // 14 steps: the first file converted, the second at 9%.
        await expect.poll(async () => (await rows(page))[1].status, POLL).toBe("9%");
        await screenshot(page, "running-520x640");
        await page.click("#stop");
        await expect.poll(() => visible(page, "#start"), POLL).toBe(true);
        expect(await calls(page, "cancel")).toHaveLength(1);
        expect(await visible(page, "#stop")).toBe(false);
        expect(await text(page, "#status")).toBe("Stopped after 1 of 10 files.");
        expect(await text(page, "#start")).toBe("Start the remaining 9");
        const seen = await rows(page);
        expect(seen.slice(0, 3).map((r) => [r.state, r.status])).toEqual([
            ["done", "Converted"],
            ["pending", "Convert"],
            ["pending", "Convert"],
        ]);
        expect(await visible(page, "#reveal")).toBe(true);

        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(2);
        const [, [items]] = (await calls(page, "start")) as [unknown, [{ id: number }[]]];
        expect(items.map((i) => i.id)).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10]);
    });
});

describe("safety", () => {
    it("shows a file name and a message that look like markup as text", async () => {
        const page = await page_with("fakehost&stall=0");
        const name = "<img src=x onerror=alert(1)>.wav";
        await host_add(page, [entry(name, `/music/${name}`)]);
        const [row] = await rows(page);
        expect([row.from, row.to]).toEqual([name, "img src=x onerror=alert(1).mp3"]);
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        await page.evaluate(`App.fileError(1, ${dump('<img src=y onerror="alert(2)">')})`);
        expect((await rows(page))[0].message).toBe('<img src=y onerror="alert(2)">');
        expect(await page.locator("img").count()).toBe(0);
        // An image that did load would fire its handler: give it the chance, then look for dialogs.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    });
});

describe("the bridge", () => {
    it("uses window.velmora defined before the page, and shows a failed call's message", async () => {
        const page = await page_with("", LARGE, stub_bridge);
        await expect.poll(() => text(page, "#engine-path"), POLL).toBe("/opt/ffmpeg");
        await page.click("#add");
        await expect.poll(() => text(page, "#note"), POLL).toBe(
            "Could not add the files: [Errno 13] Permission denied: '/music'",
        );
        expect(await page.isEnabled("#add")).toBe(true);

        await host_add(page, [entry("A - B.wav")]);
        await page.click("#start");
        await expect.poll(() => text(page, "#note"), POLL).toBe("Could not start: a batch is already running");
        expect((await rows(page))[0].status).toBe("Convert");
        expect(await page.isEnabled("#start")).toBe(true);
        expect(await page.evaluate(() => (window as unknown as { stubCalls: string[] }).stubCalls)).toEqual([
            "engine",
            "pick_files",
            'start [{"id":1,"path":"/music/A - B.wav"}] folder',
        ]);
    });

    it("waits for the velmora-ready event when the bridge comes later", async () => {
        const page = await page_with("", LARGE, () => {
            setTimeout(() => {
                (window as unknown as { velmora: unknown }).velmora = {
                    engine: () => Promise.resolve({ ok: false, error: "no engine here" }),
                };
                window.dispatchEvent(new Event("velmora-ready"));
            }, 100);
        });
        await expect.poll(() => text(page, "#engine-error"), POLL).toBe("no engine here");
    });
});

// The clipboard's calls, recorded instead of made.
function record_copies(): void {
    const copied: string[] = [];
    (window as unknown as { copied: string[] }).copied = copied;
    Object.defineProperty(navigator, "clipboard", {
        value: { writeText: (text: string) => (copied.push(text), Promise.resolve()) },
    });
}

// A bridge defined before the page's scripts, as the window defines it.
function stub_bridge(): void {
    const log: string[] = [];
    (window as unknown as { stubCalls: string[] }).stubCalls = log;
    (window as unknown as { velmora: unknown }).velmora = {
        engine: () => (log.push("engine"), Promise.resolve({ ok: true, path: "/opt/ffmpeg" })),
        pick_files: () => (log.push("pick_files"), Promise.reject(new Error("[Errno 13] Permission denied: '/music'"))),
        start: (files: unknown, mode: string) => (
            log.push(`start ${JSON.stringify(files)} ${mode}`), Promise.reject(new Error("a batch is already running"))
        ),
        cancel: () => Promise.resolve(true),
        reveal: () => Promise.resolve(false),
    };
}

describe("keyboard", () => {
    it("reaches and works every control, with the focus visible", async () => {
        const page = await page_with("fakehost&stall=0&pick=50");
        const focused = () => focused_in(page);
        // The kept batches come first, in the header; the watched folder's control under it; then the drop
        // zone's.
        await expect.poll(() => page.isVisible("#watch-pick"), POLL).toBe(true);
        await expect.poll(() => page.isVisible("#batches-open"), POLL).toBe(true);
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("batches-open");
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("watch-pick");
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("add");
        await page.keyboard.press("Enter");
        await expect.poll(() => page.locator("li.row").count(), POLL).toBe(10);
        expect(await focused()).toBe("add-more");
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("add-folder-more");
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("clear");
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("row 1");
        expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).not.toBe("none");
        await page.keyboard.press("ArrowDown");
        expect(await focused()).toBe("row 2");
        await page.keyboard.press("Delete");
        expect(await focused()).toBe("row 3");
        expect(await page.locator("li.row").count()).toBe(9);
        await page.keyboard.press("End");
        expect(await focused()).toBe("row 10");
        // The note of the removal offers to take it back, and to go away.
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("note-action");
        expect(await text(page, "#note-action")).toBe("Undo");
        await page.keyboard.press("Tab");
        expect(await focused()).toBe("note-close");
        await page.keyboard.press("Tab"); // the output choice
        await page.keyboard.press("ArrowRight");
        expect(await page.isChecked('input[value="next"]')).toBe(true);
        expect(
            await page.evaluate(() => getComputedStyle(document.activeElement!.nextElementSibling!).outlineStyle),
        ).not.toBe("none");
        await page.keyboard.press("Tab"); // files at once
        expect(await focused()).toBe("all-cores");
        expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).not.toBe("none");
        await page.keyboard.press("Space");
        expect(await page.isChecked("#all-cores")).toBe(true);
        await page.keyboard.press("Tab"); // what the MP3s carry: one button, the choices in its panel
        expect(await focused()).toBe("mp3-choices");
        await page.keyboard.press("Enter");
        for (const id of ["keep-tags", "revision-title", "retag", "peak-safe"]) {
            await page.keyboard.press("Tab");
            expect(await focused()).toBe(id);
        }
        await page.keyboard.press("Space");
        expect(await text(page, "#mp3-on")).toBe("1 on");
        // Escape closes the panel, back on its button, and stops nothing.
        await page.keyboard.press("Escape");
        expect(await focused()).toBe("mp3-choices");
        expect(await page.isVisible("#peak-safe")).toBe(false);
        await page.keyboard.press("Enter");
        for (const id of ["keep-tags", "revision-title", "retag", "peak-safe"]) {
            await page.keyboard.press("Tab");
            expect(await focused()).toBe(id);
        }
        await page.keyboard.press("Tab"); // out of the panel, which closes: Start
        expect(await focused()).toBe("start");
        expect(await page.isVisible("#keep-tags")).toBe(false);
        await page.keyboard.press("Enter");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        const [[items, mode, jobs]] = (await calls(page, "start")) as [[{ id: number }[], string, number]];
        expect([items.length, mode, jobs]).toEqual([9, "next", 8]);
    });
});

describe("2,000 rows", () => {
    it("lists them with a few dozen elements, and a progress report still touches only its own row", async () => {
        const page = await page_with("fakehost&files=2000&stall=0&pick=10");
        await page.getByRole("button", { name: "Add files…" }).first().click();
        await expect.poll(() => text(page, "#count"), POLL).toMatch(/^2,000 files · /);
        const elements = await page.locator("li.row").count();
        expect(elements).toBeGreaterThan(5);
        expect(elements).toBeLessThan(60);
        // Scrolled to the end, the last rows have elements, in order, each saying its place.
        await page.$eval("#list", (e) => (e.scrollTop = e.scrollHeight));
        await expect.poll(async () => (await rows(page)).at(-1)?.id, POLL).toBe(2000);
        const last = page.locator("li.row").last();
        expect(await last.locator(".new").textContent()).toBe("Artist 2000—Title number 2000 (mix8).mp3");
        expect([await last.getAttribute("aria-posinset"), await last.getAttribute("aria-setsize")]).toEqual(["2000", "2000"]);
        const ids = (await rows(page)).map((r) => r.id);
        expect(ids.slice(1)).toEqual([...ids.slice(1)].sort((a, b) => a - b)); // the first may be the tab stop's
        await page.click("#start");
        await expect.poll(() => calls(page, "start"), POLL).toHaveLength(1);
        expect(await changed_by(page, "App.progress(1999, 0)")).toEqual(["#overall-fill", "#status", "row 1999"]);
        expect(await changed_by(page, "App.progress(1999, 73)")).toEqual(["#overall-fill", "#status", "row 1999"]);
        expect(await changed_by(page, "App.fileDone(1999)")).toEqual(["#overall-fill", "#status", "row 1999"]);
        await screenshot(page, "many-680x820");
    });
});

describe("layout", () => {
    it.each([
        [SMALL, "520x640"],
        [LARGE, "680x820"],
    ])("fits %s with a long list: nothing sideways, controls in view, the list scrolls", async (size, name) => {
        const page = await page_with("fakehost", size);
        await add_canned(page);
        await screenshot(page, `list-${name}`);
        const box = await page.evaluate(() => {
            const r = (id: string) => document.getElementById(id)!.getBoundingClientRect();
            const list = document.getElementById("list")!;
            return {
                sideways: document.documentElement.scrollWidth > innerWidth,
                start: r("start").right <= innerWidth && r("start").bottom <= innerHeight,
                add: r("add-more").right <= innerWidth && r("add-more").top >= 0,
                scrolls: list.scrollHeight > list.clientHeight,
            };
        });
        expect(box).toEqual({ sideways: false, start: true, add: true, scrolls: true });
    });
});
