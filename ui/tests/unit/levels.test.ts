import { describe, expect, it } from "vitest";
import type { Bridge, Loudness } from "../../src/host/types";
import { clip_warning, Measuring, readout, result_readout_parts, signed } from "../../src/list/levels";

const figures = (truePeak: number | null, integrated: number | null = -9.8): Loudness => ({
    integrated,
    range: 4,
    samplePeak: truePeak,
    truePeak,
});

// A row measured through a stand-in bridge, with the figures given (or none: still measuring).
async function measured(f?: Loudness | "unmeasured", result?: number) {
    const asked: string[][] = [];
    const bridge = { measure: async (p: string[]) => (asked.push(p), true) } as unknown as Bridge;
    const m = new Measuring(Promise.resolve(bridge), () => undefined);
    await Promise.resolve();
    const row = { id: 1, entry: { path: "/m/a.wav" } };
    m.listed([row]);
    if (f === "unmeasured") m.loudness([{ path: "/m/a.wav", measured: false }]);
    else if (f) m.loudness([{ path: "/m/a.wav", ...f }]);
    if (result !== undefined) m.result(row, figures(result));
    return { row, asked };
}

describe("levels", () => {
    it("writes figures with a real minus sign and one decimal", () => {
        expect([-9.84, 0.6, -0.04, 0, 12].map(signed)).toEqual(["\u22129.8", "+0.6", "0.0", "0.0", "+12.0"]);
    });

    it.each([
        ["measuring", undefined, undefined, "measuring\u2026", ""],
        ["not measurable", "unmeasured", undefined, "", ""],
        ["silence", figures(null, null), undefined, "silent", ""],
        ["too short for a loudness", figures(-3, null), undefined, "\u22123.0 dBTP", ""],
        ["a safe master", figures(-1.0), undefined, "\u22129.8 LUFS \u00b7 \u22121.0 dBTP", ""],
        ["a hot master", figures(-0.3), undefined, "\u22129.8 LUFS \u00b7 \u22120.3 dBTP",
         "This file peaks at \u22120.3 dBTP: its MP3 will clip on some players"],
        ["its MP3 clips", figures(-1.4), 0.6, "\u22129.8 LUFS \u00b7 \u22121.4 dBTP",
         "This MP3 peaks at +0.6 dBTP: it will clip on some players"],
        ["its MP3 does not", figures(-1.9), -1.2, "\u22129.8 LUFS \u00b7 \u22121.9 dBTP", ""],
        ["at the quiet bound", figures(-12, -30), undefined, "\u221230.0 LUFS \u00b7 \u221212.0 dBTP", ""],
        ["very quiet", figures(-12, -30.1), undefined, "\u221230.1 LUFS \u00b7 very quiet", ""],
    ] as const)("%s", async (_, f, result, text, warning) => {
        const { row, asked } = await measured(f as Loudness | "unmeasured" | undefined, result);
        expect(asked).toEqual([["/m/a.wav"]]);
        expect(readout(row)).toBe(text);
        expect(clip_warning(row)).toBe(warning);
        // The MP3's own figures once measured; none before.
        expect(result_readout_parts(row)).toEqual(
            result === undefined ? ["", ""] : ["\u22129.8 \u00b7 ", `${signed(result)} dBTP`],
        );
    });

    it("asks nothing for a row without a path, which shows no read-out", async () => {
        const asked: string[][] = [];
        const bridge = { measure: async (p: string[]) => (asked.push(p), true) } as unknown as Bridge;
        const m = new Measuring(Promise.resolve(bridge), () => undefined);
        const row = { entry: { path: "" } };
        m.listed([row]);
        await new Promise((r) => setTimeout(r, 0));
        expect(asked).toEqual([]);
        expect(readout(row)).toBe("");
    });
});
