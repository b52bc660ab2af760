// The level read-out of every row and the warning of a file, or an MP3, that will clip, against the stand-in
// host: "measuring…" first, the figures as they come, the warning on hover, on the keyboard's focus and for
// screen readers, and the measurements forgotten with the rows.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import {
    accessibility_faults,
    add_canned,
    calls,
    entry,
    host_add,
    LARGE,
    POLL,
    SMALL,
    text,
    open_tag_choices,
    use_browser,
    visible,
} from "./pages";

const page_with = use_browser();

// The read-out, the warning's words and the row's description, of the row whose name holds `name`.
function levels_of(page: Page, name: string) {
    return page.evaluate((name) => {
        const li = [...document.querySelectorAll("li.row")].find((r) => r.textContent!.includes(name)) as HTMLElement;
        const clip = li.querySelector(".clip") as HTMLElement;
        const described = li.getAttribute("aria-describedby");
        return {
            readout: li.querySelector(".levels")!.textContent,
            shown: (li.querySelector(".levels") as HTMLElement).innerText,
            mark: !clip.hidden,
            tip: clip.dataset.tip ?? "",
            description: described ? document.getElementById(described)!.textContent : null,
        };
    }, name);
}

describe("levels", () => {
    it("shows measuring… until the figures come", async () => {
        const page = await page_with("fakehost&measure=hold");
        await add_canned(page);
        expect((await levels_of(page, "Glass Harbour")).readout).toBe("measuring\u2026");
        const [paths] = (await calls(page, "measure"))[0] as [string[]];
        expect(paths).toHaveLength(10);
    });

    it("reads out loudness and true peak, and flags what will clip, on hover, focus and for screen readers", async () => {
        for (const size of [LARGE, SMALL]) {
            const page = await page_with("fakehost&tick=5", size);
            await add_canned(page);
            await expect.poll(async () => (await levels_of(page, "Glass Harbour")).readout, POLL).toBe(
                "\u221211.6 LUFS \u00b7 \u22121.4 dBTP",
            );
            // A master near full scale: its MP3 will clip.
            const master = await levels_of(page, "Low Tide");
            expect(master).toEqual({
                readout: "\u22129.8 LUFS \u00b7 \u22120.3 dBTP",
                // A narrow window shows the peak alone: it is what clips.
                shown: size === SMALL ? "\u22120.3 dBTP" : "\u22129.8 LUFS \u00b7 \u22120.3 dBTP",
                mark: true,
                tip: "This file peaks at \u22120.3 dBTP: its MP3 will clip on some players",
                description: "This file peaks at \u22120.3 dBTP: its MP3 will clip on some players",
            });
            expect((await levels_of(page, "Glass Harbour")).mark).toBe(false);
            // A file that cannot be measured shows no figures; a demo is not flagged.
            expect((await levels_of(page, "corrupt take")).readout).toBe("");
            expect((await levels_of(page, "DEMO1")).readout).toBe("\u221214.2 LUFS \u00b7 \u22123.1 dBTP");
            await screenshot(page, `levels-${size.width}x${size.height}`);

            // On the pointer and on the keyboard's focus the mark explains itself.
            await page.hover('li.row:has-text("Low Tide") .clip');
            await expect.poll(() => visible(page, "#tip"), POLL).toBe(true);
            expect(await text(page, "#tip")).toBe(master.tip);
            await page.mouse.move(0, 0);
            await page.locator('li.row:has-text("Glass Harbour")').focus();
            await page.keyboard.press("ArrowDown");
            await page.keyboard.press("ArrowDown");
            await expect.poll(() => visible(page, "#tip"), POLL).toBe(true);
            expect(await text(page, "#tip")).toBe(master.tip);
            expect(await page.evaluate(() => document.activeElement!.textContent)).toContain("Low Tide");

            // After its conversion the MP3 itself is measured: it peaks above 0 dBTP.
            await page.click("#start");
            await expect.poll(async () => (await levels_of(page, "Low Tide")).tip, POLL).toBe(
                "This MP3 peaks at +0.6 dBTP: it will clip on some players",
            );
            await expect.poll(() => text(page, "#status"), POLL).toMatch(/^10 files:/);
            if (size === LARGE) await screenshot(page, "levels-done-680x820");
        }
    });

    it("keeps MP3s below \u22121 dBTP when chosen, shows each MP3's figures beside its source's, and names a very quiet file", async () => {
        const WIDE = { width: 1280, height: 820 };
        for (const size of [SMALL, LARGE, WIDE]) {
            const page = await page_with("fakehost&tick=5", size);
            await add_canned(page);
            await host_add(page, [entry("Band - Room tone quiet.wav", "/music/Band - Room tone quiet.wav")]);
            await expect.poll(async () => (await levels_of(page, "Room tone")).readout, POLL).toBe(
                "\u221234.2 LUFS \u00b7 very quiet",
            );
            expect((await levels_of(page, "Room tone")).shown).toBe(
                size === SMALL ? "very quiet" : "\u221234.2 LUFS \u00b7 very quiet",
            );
            // Off unless chosen; kept by the program and sent with Start.
            await open_tag_choices(page);
            const choice = page.getByRole("checkbox", { name: "Keep MP3s below \u22121 dBTP" });
            expect(await choice.isChecked()).toBe(false);
            expect(await page.$eval("#peak-safe", (e) => (e.closest("label") as HTMLElement).dataset.tip)).toMatch(
                /turned down just enough/,
            );
            await choice.check();
            await screenshot(page, `tag-choices-${size.width}x${size.height}`);
            await expect.poll(() => calls(page, "save_settings"), POLL).toEqual([[{ peakSafe: true }]]);
            await page.click("#start");
            await expect.poll(() => text(page, "#status"), POLL).toMatch(/^11 files:/);
            expect(((await calls(page, "start"))[0] as unknown[])[3]).toEqual({ peakSafe: true });

            const row = (name: string) => page.locator(`li.row:has-text("${name}")`);
            // The master would have clipped: it was lowered, and its MP3's own figures say it no longer does.
            await expect.poll(() => row("Low Tide").locator(".message").textContent(), POLL).toBe(
                "lowered 1.2 dB for headroom",
            );
            await expect.poll(() => row("Low Tide").locator(".mp3-levels").textContent(), POLL).toBe(
                "MP3 \u221211.1 \u00b7 \u22121.1 dBTP",
            );
            expect((await levels_of(page, "Low Tide")).readout).toBe("\u22129.8 LUFS \u00b7 \u22120.3 dBTP");
            expect(await row("Low Tide").locator(".size").isVisible()).toBe(false);
            // A quiet file is not lowered; its MP3's figures show all the same.
            expect(await row("Room tone").locator(".message").textContent()).toBe("");
            await expect.poll(() => row("Room tone").locator(".mp3-levels").innerText(), POLL).toBe(
                size === WIDE ? "MP3 \u221234.3 \u00b7 \u221219.1 dBTP" : "MP3 \u221219.1 dBTP",
            );
            expect(await row("Room tone").locator(".mp3-levels").getAttribute("data-tip")).toBe(
                "MP3 \u221234.3 \u00b7 \u221219.1 dBTP",
            );
            // Everything fits the window: the figures stay within the row, clear of the names.
            for (const name of ["Low Tide", "Room tone"]) {
                const li = (await row(name).boundingBox())!;
                const names = (await row(name).locator(".names").boundingBox())!;
                for (const part of [".levels", ".mp3-levels"]) {
                    const b = (await row(name).locator(part).boundingBox())!;
                    expect(b.x).toBeGreaterThanOrEqual(names.x + names.width);
                    expect(b.x + b.width).toBeLessThanOrEqual(li.x + li.width);
                    expect(b.y + b.height).toBeLessThanOrEqual(li.y + li.height);
                }
            }
            // Nothing in the read-out's column runs into another part of it: the waveform, the source's figures
            // and clip mark, the MP3's figures, the state (the clip mark is on "Low Tide").
            for (const name of ["Low Tide", "Room tone"]) {
                await row(name).scrollIntoViewIfNeeded();
                const boxes = await row(name).evaluate((li) =>
                    [".wave", ".levels", ".clip", ".mp3-levels", ".state"].flatMap((sel) => {
                        const r = li.querySelector(sel)!.getBoundingClientRect();
                        return r.width && r.height ? [{ sel, r: { x: r.x, y: r.y, w: r.width, h: r.height } }] : [];
                    }),
                );
                expect(boxes.length).toBeGreaterThanOrEqual(size === SMALL ? 3 : 4);
                for (const [i, a] of boxes.entries())
                    for (const b of boxes.slice(i + 1)) {
                        const apart =
                            a.r.x + a.r.w <= b.r.x + 0.5 ||
                            b.r.x + b.r.w <= a.r.x + 0.5 ||
                            a.r.y + a.r.h <= b.r.y + 0.5 ||
                            b.r.y + b.r.h <= a.r.y + 0.5;
                        expect(apart, `${name}: ${a.sel} and ${b.sel}`).toBe(true);
                    }
            }
            // The play control covers the kind badge exactly, at every width.
            await row("Low Tide").hover();
            const kind = (await row("Low Tide").locator(".kind").boundingBox())!;
            const play = (await row("Low Tide").locator(".play").boundingBox())!;
            expect([play.x, play.width]).toEqual([kind.x, kind.width]);
            expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(size.width);
            expect(await accessibility_faults(page)).toEqual([]);
            await row("Room tone").scrollIntoViewIfNeeded();
            await screenshot(page, `peak-safe-${size.width}x${size.height}`);
        }
    });

    it("forgets the measurements of removed rows and of a cleared list", async () => {
        const page = await page_with("fakehost&measure=hold");
        await add_canned(page);
        await page.locator('li.row:has-text("DEMO1") .remove').click();
        await expect.poll(() => calls(page, "forget_measurements"), POLL).toEqual([[["/home/ada/Music/Sessions/DEMO1.m4a"]]]);
        await page.getByRole("button", { name: /^Clear list/ }).click();
        await expect.poll(() => calls(page, "forget_measurements"), POLL).toHaveLength(2);
        expect((await calls(page, "forget_measurements"))[1]).toEqual([]);
    });
});
