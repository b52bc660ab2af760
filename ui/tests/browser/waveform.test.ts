// The waveform on every row, against the stand-in host: its place kept while the file is measured (nothing
// moves when the envelope comes; none in a window narrower than 601 px), the envelope drawn with its hot and full-scale columns marked, none for a
// file that cannot be measured, the MP3's after its conversion, the playhead and a click for playback, in
// the three widths, axe-clean.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { accessibility_faults, add_canned, LARGE, POLL, SMALL, use_browser } from "./pages";

const page_with = use_browser();
const WIDE = { width: 1280, height: 800 };

interface WaveInfo {
    state: string;
    body: boolean; // sound is drawn
    hot: boolean; // ticks for above −1 dBTP
    full: boolean; // ticks for full scale
    head: number | null; // the playhead's place, 0 to 1
    box: { left: number; top: number; width: number; height: number };
    names: number; // the names' width beside it
    tip: string;
    text: string; // the row's
}

function waves(page: Page): Promise<Record<string, WaveInfo>> {
    // By row id.
    return page.evaluate(() => {
        const out: Record<string, WaveInfo> = {};
        for (const li of document.querySelectorAll<HTMLElement>("li.row")) {
            const wave = li.querySelector<HTMLElement>(".wave")!;
            const d = (cls: string) => (wave.querySelector(`.${cls}`)!.getAttribute("d") ?? "") !== "";
            const head = wave.querySelector<HTMLElement>(".wave-head")!;
            const r = wave.getBoundingClientRect();
            const name = li.dataset.id!;
            out[name] = {
                state: wave.dataset.wave ?? "",
                body: d("wave-body"),
                hot: d("wave-hot"),
                full: d("wave-full"),
                head: head.hidden ? null : parseFloat(head.style.left) / 100,
                box: { left: r.left, top: r.top - li.getBoundingClientRect().top, width: r.width, height: r.height },
                names: li.querySelector<HTMLElement>(".names")!.clientWidth,
                tip: wave.dataset.tip ?? "",
                text: li.textContent!,
            };
        }
        return out;
    });
}

const find = (all: Record<string, WaveInfo>, part: string) => Object.values(all).find((w) => w.text.includes(part))!;

describe("waveform", () => {
    it("keeps its place while measured, then draws each row's envelope with its marks", async () => {
        for (const size of [SMALL, LARGE, WIDE]) {
            const page = await page_with("fakehost&measure=800", size);
            await add_canned(page);
            const before = await waves(page);
            for (const w of Object.values(before)) {
                expect(w.state).toBe("measuring");
                expect(w.body).toBe(false);
                // A narrow window has no room for it.
                expect(w.box.width > 40 && w.box.height > 20).toBe(size !== SMALL);
            }
            await expect.poll(async () => find(await waves(page), "Glass Harbour").state, POLL).toBe("drawn");
            const after = await waves(page);
            for (const [id, w] of Object.entries(after)) {
                // Not a pixel moved: neither the waveform's box nor the names beside it.
                expect(w.box, w.text).toEqual(before[id].box);
                expect(w.names, w.text).toBe(before[id].names);
            }
            // A master peaks above −1 dBTP: ticks over its loudest columns; a mix at −1.4 has none; nothing
            // reaches full scale before conversion.
            expect(find(after, "Low Tide")).toMatchObject({ state: "drawn", body: true, hot: true, full: false });
            expect(find(after, "Glass Harbour")).toMatchObject({ state: "drawn", body: true, hot: false, full: false });
            expect(find(after, "corrupt take")).toMatchObject({ state: "none", body: false, tip: "" });
            expect(find(after, "Low Tide").tip).toMatch(/^Waveform: /);
            await screenshot(page, `waveform-${size.width}x${size.height}`);
            expect(await accessibility_faults(page)).toEqual([]);

            if (size === LARGE) {
                // Converted, the master's MP3 is measured: its waveform replaces the source's, at full scale.
                await page.click("#start");
                await expect.poll(async () => find(await waves(page), "Low Tide").full, POLL).toBe(true);
                expect(find(await waves(page), "Low Tide").tip).toMatch(/^Waveform of the MP3: /);
                await screenshot(page, `waveform-done-${size.width}x${size.height}`);
            }
        }
    });

    it("shows the playhead of the one row that plays, and hears where a waveform is clicked", async () => {
        const page = await page_with("fakehost&measure=0");
        await add_canned(page);
        await expect.poll(async () => find(await waves(page), "Glass Harbour").state, POLL).toBe("drawn");
        const id = (part: string) =>
            page.evaluate((part) => {
                const li = [...document.querySelectorAll<HTMLElement>("li.row")].find((r) => r.textContent!.includes(part))!;
                return Number(li.dataset.id);
            }, part);
        const glass = await id("Glass Harbour");
        const tide = await id("Low Tide");
        await page.evaluate((glass) => window.fakeHost!.waveform.set_playhead(glass, 0.25), glass);
        expect(find(await waves(page), "Glass Harbour").head).toBeCloseTo(0.25, 5);
        // Another row plays: only its playhead shows; the first's stop, heard late, leaves it alone.
        await page.evaluate((tide) => window.fakeHost!.waveform.set_playhead(tide, 0.5), tide);
        let all = await waves(page);
        expect(find(all, "Glass Harbour").head).toBeNull();
        expect(find(all, "Low Tide").head).toBeCloseTo(0.5, 5);
        await page.evaluate((glass) => window.fakeHost!.waveform.set_playhead(glass, null), glass);
        expect(find(await waves(page), "Low Tide").head).toBeCloseTo(0.5, 5);
        // The row drawn again (its figures redrawn, scrolled away and back) keeps it.
        await page.evaluate(() => {
            const list = document.getElementById("list")!;
            list.scrollTop = list.scrollHeight;
            list.dispatchEvent(new Event("scroll"));
            list.scrollTop = 0;
            list.dispatchEvent(new Event("scroll"));
        });
        expect(find(await waves(page), "Low Tide").head).toBeCloseTo(0.5, 5);
        await page.evaluate((tide) => window.fakeHost!.waveform.set_playhead(tide, null), tide);
        all = await waves(page);
        expect(Object.values(all).every((w) => w.head === null)).toBe(true);

        // A click three quarters along the waveform: the row and that fraction of the file.
        await page.evaluate(() => {
            (window as unknown as { clicked: unknown[] }).clicked = [];
            window.fakeHost!.waveform.on_click((id, fraction) => (window as unknown as { clicked: unknown[] }).clicked.push([id, fraction]));
        });
        const w = find(all, "Low Tide");
        const row_top = await page.evaluate((tide) => document.querySelector(`.row[data-id="${tide}"]`)!.getBoundingClientRect().top, tide);
        await page.mouse.click(w.box.left + w.box.width * 0.75, row_top + w.box.top + w.box.height / 2);
        const clicked = (await page.evaluate(() => (window as unknown as { clicked: [number, number][] }).clicked)) as [number, number][];
        expect(clicked).toHaveLength(1);
        expect(clicked[0][0]).toBe(tide);
        expect(clicked[0][1]).toBeCloseTo(0.75, 1);
    });
});
