// Listings the page watches while the program reads them: rows as they come with how far the reading has
// got, Cancel and Escape, duplicates across chunks, and the program's calls in an awkward order.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { dump } from "../../src/host/json";
import { screenshot } from "./browser";
import { LARGE, POLL, SMALL, calls, entry, rows, text, use_browser, visible } from "./pages";

const page_with = use_browser();

// Drops files by name on the page, as a drag from a file manager would; the fake host lists them.
function drop(page: Page, names: string[]): Promise<void> {
    return page.evaluate((names) => {
        const dt = new DataTransfer();
        for (const n of names) dt.items.add(new File(["x"], n));
        document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, names);
}

describe("live listing", () => {
    it("shows rows as they are read and how far it has got; Cancel and Escape stop it, keeping the rows", async () => {
        // 37 files a step, and the next step only after ten minutes: the listing holds at 37 of 2,000.
        const slow = "fakehost&files=2000&read=37&readtick=600000&pick=10";
        for (const [size, name] of [
            [SMALL, "reading-520x640"],
            [LARGE, "reading-680x820"],
        ] as const) {
            const page = await page_with(slow, size);
            await page.getByRole("button", { name: "Add files…" }).first().click();
            await expect.poll(() => text(page, "#reading-text-more"), POLL).toBe("Reading 37 of 2,000…");
            // The rows read so far are in the list before the listing has ended.
            expect(await text(page, "#count")).toMatch(/^37 files · /);
            expect((await rows(page))[0].to).toBe("Artist 1—Title number 1 (mix1).mp3");
            expect(await visible(page, "#reading-cancel-more")).toBe(true);
            // Nothing of the toolbar or the reading line goes out of the window.
            const fits = await page.evaluate(() =>
                ["clear", "add-folder-more", "reading-cancel-more"].every((id) => {
                    const r = document.getElementById(id)!.getBoundingClientRect();
                    return r.left >= 0 && r.right <= innerWidth;
                }),
            );
            expect(fits).toBe(true);
            await screenshot(page, name);
            if (size === SMALL) continue;

            await page.getByRole("button", { name: "Cancel" }).click();
            await expect.poll(() => visible(page, "#reading-more"), POLL).toBe(false);
            expect(await calls(page, "cancel_listing")).toEqual([[1]]);
            expect(await text(page, "#note")).toBe("Stopped reading: 37 files added.");
            expect(await text(page, "#count")).toMatch(/^37 files · /);
            expect(await page.isEnabled("#start")).toBe(true);

            // The same files again: the 37 listed are skipped; Escape (no batch running) stops this one.
            await page.keyboard.press("Control+o");
            await expect.poll(() => text(page, "#reading-text-more"), POLL).toBe("Reading 37 of 2,000…");
            await page.keyboard.press("Escape");
            await expect.poll(() => visible(page, "#reading-more"), POLL).toBe(false);
            expect(await calls(page, "cancel_listing")).toEqual([[1], [2]]);
            expect(await text(page, "#note")).toBe(
                "Stopped reading: 0 files added. 37 files already in the list were skipped.",
            );
            expect(await text(page, "#count")).toMatch(/^37 files · /);
        }
    });

    it("lists drops live, one after another, skipping paths already listed in any chunk", async () => {
        const page = await page_with("fakehost&read=2&readtick=20&pick=10");
        await expect.poll(() => calls(page, "live_drops"), POLL).toHaveLength(1);
        await drop(page, ["A - One.wav", "B - Two.wav", "C - Three.wav"]);
        // A second drop while the first is read: it waits its turn; B and A come in different chunks.
        await drop(page, ["B - Two.wav", "D - Four.wav", "A - One.wav", "E - Five.wav", "F - Six.wav"]);
        await expect.poll(() => text(page, "#note"), POLL).toBe("2 files already in the list were skipped.");
        expect(await visible(page, "#reading-more")).toBe(false);
        expect((await rows(page)).map((r) => r.to)).toEqual(["A—One.mp3", "B—Two.mp3", "C—Three.mp3", "D—Four.mp3", "E—Five.mp3", "F—Six.mp3"]);
        expect(await text(page, "#status")).toBe("Ready: 6 to convert.");
    });

    it("copes with the program's calls in any order, and says why a listing failed", async () => {
        // A program whose dialog answers only after the listing it names has sent its rows and ended.
        const page = await page_with("", LARGE, () => {
            let answer: (id: number) => void = () => {};
            (window as unknown as { answerPick: (id: number) => void }).answerPick = (id) => answer(id);
            (window as unknown as { velmora: unknown }).velmora = {
                engine: () => Promise.resolve({ ok: true, path: "/usr/bin/ffmpeg" }),
                pick_files: () => new Promise((ok) => (answer = ok)),
                start: () => Promise.resolve(true),
                cancel: () => Promise.resolve(true),
                reveal: () => Promise.resolve(false),
                live_drops: () => Promise.resolve(true),
                cancel_listing: () => Promise.resolve(false),
            };
        });
        await page.getByRole("button", { name: "Add files…" }).first().click();
        const two = [entry("A - One.wav"), entry("B - Two.wav")];
        await page.evaluate(
            `App.listingStarted(4, "pick"); App.listingRows(4, [], 0, 3); App.listingRows(4, ${dump(two as never)}, 2, 3)`,
        );
        expect(await text(page, "#reading-text-more")).toBe("Reading 2 of 3…");
        await page.evaluate(`App.listingDone(4, {"read": 2, "total": 3, "stopped": false, "error": "[Errno 2] No such file or directory: '/music/C.wav'"})`);
        await page.evaluate("answerPick(4)");
        await expect.poll(() => page.isEnabled("#add-more"), POLL).toBe(true);
        // Over already: the late answer naming it does not bring the reading note back.
        expect(await visible(page, "#reading-more")).toBe(false);
        expect(await text(page, "#note")).toBe(
            "Could not read every file: [Errno 2] No such file or directory: '/music/C.wav' (2 files added)",
        );
        expect(await page.$eval("#note", (e) => (e as HTMLElement).dataset.tone)).toBe("bad");
        expect((await rows(page)).map((r) => r.to)).toEqual(["A—One.mp3", "B—Two.mp3"]);
        // The whole list at once still works beside it.
        await page.evaluate(`App.addFiles(${dump([entry("C - Three.wav"), two[0]] as never)})`);
        expect((await rows(page)).map((r) => r.to)).toEqual(["A—One.mp3", "B—Two.mp3", "C—Three.mp3"]);
        expect(await text(page, "#note")).toBe("1 file already in the list was skipped.");
        // A drop without audio files, listed live: said as before.
        await page.evaluate(
            `App.listingStarted(5, "drop"); App.listingRows(5, [], 0, 0); App.listingDone(5, {"read": 0, "total": 0, "stopped": false, "error": null})`,
        );
        expect(await text(page, "#note")).toBe("No audio files in what was dropped.");
        expect(await visible(page, "#reading-more")).toBe(false);
    });
});
