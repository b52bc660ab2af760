// The player against the stand-in host, whose rows play generated tones: P plays the focused row and
// pauses it, one row at a time, Left and Right seek while a row plays (and are nothing else's then, while
// the list's own keys work as before when nothing plays); B switches a converted row between its source
// and its MP3 at the same position, C the row and its previous revision, level-matched; the playing row's
// waveform shows where it is, and a click on a waveform plays its row from there; axe-clean, with
// screenshots at 520, 680 and 1280 px.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { accessibility_faults, add_canned, calls, focused, host_add, LARGE, POLL, SMALL, text, use_browser } from "./pages";

const page_with = use_browser();
const WIDE = { width: 1280, height: 820 };

// The two <audio> elements of the player: what each plays, where it is, whether it is heard.
function audio(page: Page) {
    return page.evaluate(() => {
        const of = (role: string) => {
            const a = document.querySelector(`#player audio[data-role="${role}"]`) as HTMLAudioElement;
            return { src: a.getAttribute("src") ?? "", time: a.currentTime, paused: a.paused, muted: a.muted, volume: a.volume };
        };
        return { main: of("main"), other: of("other") };
    });
}

const playing_rows = (page: Page) => page.$$eval("li.row.playing", (rows) => rows.map((r) => (r as HTMLElement).dataset.id));

async function focus_row(page: Page, name: string): Promise<void> {
    await page.locator(`li.row:has-text("${name}")`).focus();
}

describe("player", () => {
    it("plays the focused row with P, pauses with P, one row at a time, and seeks with Left and Right", async () => {
        const page = await page_with("fakehost&tick=5");
        await add_canned(page);
        await focus_row(page, "Glass Harbour");
        const first = await focused(page);
        await page.keyboard.press("p");
        await expect.poll(async () => (await audio(page)).main.time, POLL).toBeGreaterThan(0.2);
        expect(await playing_rows(page)).toEqual([first.replace("row ", "")]);
        expect(await text(page, "#player .player-name")).toBe("Nightfall - Glass Harbour (mix3).wav");
        await expect.poll(() => text(page, "li.row.playing .play-time"), POLL).toMatch(/^0:0\d$/);
        expect(await page.getAttribute("li.row.playing .play", "data-tip")).toBe("Pause (P); Left and Right go back and on 5 s");
        // Left: back to the start (never before it); Right: on, but not past the end.
        await page.keyboard.press("ArrowLeft");
        expect((await audio(page)).main.time).toBeLessThan(0.2);
        // (Where it seeks to, as the element says when it starts seeking: at the end the tone ends at once
        // and goes back to its start.)
        await page.$eval('#player audio[data-role="main"]', (a) => {
            const seeks: number[] = ((window as unknown as { seeks: number[] }).seeks = []);
            a.addEventListener("seeking", () => seeks.push((a as HTMLAudioElement).currentTime));
        });
        await page.keyboard.press("ArrowRight");
        const seeks = () => page.evaluate(() => (window as unknown as { seeks: number[] }).seeks);
        await expect.poll(async () => (await seeks()).length, POLL).toBeGreaterThan(0);
        const [to] = await seeks();
        const length = await page.$eval('#player audio[data-role="main"]', (a) => (a as HTMLAudioElement).duration);
        expect(to).toBeGreaterThan(1.5);
        expect(to).toBeLessThanOrEqual(length);
        expect(await focused(page)).toBe(first); // the keys seek; the focus stays
        await page.keyboard.press("p");
        await expect.poll(async () => (await audio(page)).main.paused, POLL).toBe(true);
        expect(await page.getAttribute("li.row.playing .play", "data-tip")).toBe("Play (P); Left and Right go back and on 5 s");
        // Another row: the first stops, the new one plays from its start.
        await page.keyboard.press("ArrowDown");
        const second = await focused(page);
        expect(second).not.toBe(first);
        await page.keyboard.press("p");
        await expect.poll(async () => (await audio(page)).main.paused, POLL).toBe(false);
        expect(await playing_rows(page)).toEqual([second.replace("row ", "")]);
        // The play control of a third row, clicked: that row plays; nothing is selected by the click.
        await page.hover('li.row:has-text("DEMO1")');
        await page.click('li.row:has-text("DEMO1") .play');
        await expect.poll(() => playing_rows(page), POLL).toHaveLength(1);
        expect(await text(page, "#player .player-name")).toBe("DEMO1.m4a");
        expect(await page.locator("li.row.selected").count()).toBe(0);
        await screenshot(page, "player-680x820");
        expect(await accessibility_faults(page)).toEqual([]);
        // Removing the row playing stops it.
        await page.locator('li.row:has-text("DEMO1") .remove').click();
        await expect.poll(() => page.isVisible("#player"), POLL).toBe(false);
        expect((await audio(page)).main.src).toBe("");
    });

    it("leaves Left, Right and the list's keys alone while nothing plays", async () => {
        const page = await page_with("fakehost");
        await add_canned(page);
        await focus_row(page, "Glass Harbour");
        const first = await focused(page);
        await page.keyboard.press("ArrowRight");
        await page.keyboard.press("ArrowDown");
        expect(await focused(page)).not.toBe(first);
        await page.keyboard.press("ArrowUp");
        expect(await focused(page)).toBe(first);
        expect(await page.isVisible("#player")).toBe(false);
        // B and C do nothing without a row playing.
        await page.keyboard.press("b");
        await page.keyboard.press("c");
        expect(await calls(page, "play_result")).toEqual([]);
        expect((await audio(page)).main.src).toBe("");
    });

    it("switches a converted row between its source and its MP3 at the same position", async () => {
        for (const size of [SMALL, LARGE, WIDE]) {
            const page = await page_with("fakehost&tick=5", size);
            await add_canned(page);
            await page.click("#start");
            await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
            await focus_row(page, "Glass Harbour");
            await page.keyboard.press("p");
            await expect.poll(async () => (await audio(page)).main.time, POLL).toBeGreaterThan(0.3);
            await page.keyboard.press("b");
            await expect.poll(async () => (await audio(page)).other.muted, POLL).toBe(false);
            const [id] = (await calls(page, "play_result"))[0] as [number];
            expect(String(id)).toBe(await page.getAttribute('li.row:has-text("Glass Harbour")', "data-id"));
            let a = await audio(page);
            expect(a.main.muted).toBe(true);
            expect(a.other.src).not.toBe(a.main.src);
            // Both play on in step: the MP3 took over where the source was.
            expect(a.other.paused).toBe(false);
            expect(a.main.paused).toBe(false);
            expect(Math.abs(a.other.time - a.main.time)).toBeLessThan(0.25);
            expect(await page.getAttribute("#player button[aria-keyshortcuts=B]", "aria-pressed")).toBe("true");
            expect(await text(page, "#player button[aria-keyshortcuts=B]")).toBe("Hear the source");
            await screenshot(page, `player-ab-${size.width}x${size.height}`);
            expect(await accessibility_faults(page)).toEqual([]);
            await page.keyboard.press("b");
            await expect.poll(async () => (await audio(page)).main.muted, POLL).toBe(false);
            a = await audio(page);
            expect(a.other.muted).toBe(true);
            // Heard again, the MP3 plays on where it was: asked for once.
            await page.keyboard.press("b");
            await expect.poll(async () => (await audio(page)).other.muted, POLL).toBe(false);
            expect(await calls(page, "play_result")).toHaveLength(1);
        }
    });

    it("compares a take with its previous revision, the louder one turned down by the difference", async () => {
        const page = await page_with("fakehost&measure=20");
        await add_canned(page);
        // Two takes of one song: the demo measures −14.2 LUFS, the mix −11.6.
        const token = await page.evaluate(() => window.fakeHost!.token_for("Band - Song.wav"));
        await host_add(page, [
            { name: "Band - Song demo1.wav", path: "/m/Band - Song demo1.wav", size: 1, token },
            { name: "Band - Song mix2.wav", path: "/m/Band - Song mix2.wav", size: 1, token },
        ] as never);
        await expect.poll(() => text(page, 'li.row:has-text("Song mix2") .levels'), POLL).toContain("LUFS");
        await expect.poll(() => text(page, 'li.row:has-text("Song demo1") .levels'), POLL).toContain("LUFS");
        await focus_row(page, "Song mix2");
        await page.keyboard.press("p");
        await expect.poll(async () => (await audio(page)).main.time, POLL).toBeGreaterThan(0.3);
        expect(await page.isVisible("#player button[aria-keyshortcuts=C]")).toBe(true);
        expect(await page.isVisible("#player button[aria-keyshortcuts=B]")).toBe(false); // not converted
        await page.keyboard.press("c");
        await expect.poll(async () => (await audio(page)).other.muted, POLL).toBe(false);
        const a = await audio(page);
        expect(a.main.muted).toBe(true);
        // mix2 is 2.6 LU louder: it plays 2.6 dB down, the demo as it is.
        expect(20 * Math.log10(a.main.volume)).toBeCloseTo(-2.6, 5);
        expect(a.other.volume).toBe(1);
        expect(Math.abs(a.other.time - a.main.time)).toBeLessThan(0.25);
        expect(await text(page, "#player .player-match")).toBe("mix2 turned down 2.6 dB to match demo1");
        await screenshot(page, "player-compare-680x820");
        expect(await accessibility_faults(page)).toEqual([]);
        await page.keyboard.press("c");
        await expect.poll(async () => (await audio(page)).main.muted, POLL).toBe(false);
        // The first take has no previous revision.
        await focus_row(page, "Song demo1");
        await page.keyboard.press("p");
        await expect.poll(() => text(page, "#player .player-name"), POLL).toBe("Band - Song demo1.wav");
        expect(await page.isVisible("#player button[aria-keyshortcuts=C]")).toBe(false);
    });

    it("moves the playhead on the playing row's waveform, and plays a row from where its waveform is clicked", async () => {
        const page = await page_with("fakehost&measure=0");
        await add_canned(page);
        // Where each row's playhead is (0 to 1), by name; null where none shows.
        const heads = () =>
            page.$$eval("li.row", (rows) =>
                Object.fromEntries(
                    rows.map((li) => {
                        const head = li.querySelector<HTMLElement>(".wave-head")!;
                        return [li.querySelector(".names")!.textContent!, head.hidden ? null : parseFloat(head.style.left) / 100];
                    }),
                ),
            );
        const head_of = async (part: string) => Object.entries(await heads()).find(([name]) => name.includes(part))![1];
        const wave = 'li.row:has-text("Low Tide") .wave';
        await expect.poll(() => page.getAttribute(wave, "data-wave"), POLL).toBe("drawn");
        await focus_row(page, "Glass Harbour");
        await page.keyboard.press("p");
        await expect.poll(() => head_of("Glass Harbour"), POLL).toBeGreaterThan(0.1);
        const early = (await head_of("Glass Harbour"))!;
        await expect.poll(() => head_of("Glass Harbour"), POLL).toBeGreaterThan(early + 0.1);
        // It follows the element: the head is where the tone is, of its length (the listing says 273 s).
        const a = await audio(page);
        const duration = await page.$eval('#player audio[data-role="main"]', (e) => (e as HTMLAudioElement).duration);
        expect(Object.values(await heads()).filter((h) => h !== null)).toHaveLength(1);
        expect(a.main.time / duration).toBeGreaterThan(early);

        // A click three quarters along another row's waveform: that row plays from there, the first's
        // playhead goes.
        const box = (await page.locator(wave).boundingBox())!;
        await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
        await expect.poll(() => text(page, "#player .player-name"), POLL).toBe("Velvet Static - Low Tide demo 2 mstr v1.aiff");
        await expect.poll(async () => (await audio(page)).main.paused, POLL).toBe(false);
        expect(await head_of("Glass Harbour")).toBeNull();
        await expect.poll(() => head_of("Low Tide"), POLL).toBeGreaterThan(0.7);
        const from = (await head_of("Low Tide"))!;
        expect(from).toBeLessThan(0.95);
        // Clicked again while it plays, a quarter along: it seeks back, and plays on from there.
        await page.mouse.click(box.x + box.width * 0.25, box.y + box.height / 2);
        await expect.poll(() => head_of("Low Tide"), POLL).toBeLessThan(0.5);
        expect(await head_of("Low Tide")).toBeGreaterThan(0.2);
        expect(await text(page, "#player .player-name")).toBe("Velvet Static - Low Tide demo 2 mstr v1.aiff");
        const back = (await head_of("Low Tide"))!;
        await expect.poll(() => head_of("Low Tide"), POLL).toBeGreaterThan(back);
        await screenshot(page, "player-waveform-680x820");
        expect(await accessibility_faults(page)).toEqual([]);
        // Paused, the head stays; stopped (the row removed), it goes.
        await page.keyboard.press("p");
        await expect.poll(async () => (await audio(page)).main.paused, POLL).toBe(true);
        expect(await head_of("Low Tide")).not.toBeNull();
    });
});
