import { describe, expect, it } from "vitest";
import type { Bridge, Envelope } from "../../src/host/types";
import { Measuring } from "../../src/list/levels";
import { decode_envelope, FULL_SCALE, HOT, paths_of, shown } from "../../src/list/waveform";

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes.map((b) => b & 0xff)));
function envelope(min: number[], max: number[], marks: number[]): Envelope {
    const hot = new Array(Math.ceil(marks.length / 4)).fill(0);
    marks.forEach((m, i) => (hot[i >> 2] |= m << (2 * (i & 3))));
    return { columns: min.length, min: b64(min), max: b64(max), hot: b64(hot) };
}

describe("decode_envelope", () => {
    it("reads the signed columns and the packed marks", () => {
        const d = decode_envelope(envelope([-1, 0, -127, 5, -64], [2, 0, 127, 6, 64], [0, HOT, HOT | FULL_SCALE, 0, FULL_SCALE]))!;
        expect([...d.min]).toEqual([-1, 0, -127, 5, -64]);
        expect([...d.max]).toEqual([2, 0, 127, 6, 64]);
        expect([...d.marks]).toEqual([0, 1, 3, 0, 2]);
    });

    it("draws nothing rather than something wrong", () => {
        const good = envelope([-1, -2], [1, 2], [0, 0]);
        const cases: [string, unknown][] = [
            ["no envelope", undefined],
            ["not an object", "AAA="],
            ["no columns", { ...good, columns: 0 }],
            ["columns not a whole number", { ...good, columns: 1.5 }],
            ["more columns than bytes", { ...good, columns: 3 }],
            ["min and max of other lengths", { ...good, max: b64([1, 2, 3]) }],
            ["marks too short", { ...good, hot: "" }],
            ["not base64", { ...good, min: "!!" }],
            ["a min of -128", envelope([-128, 0], [0, 0], [0, 0])],
            ["min above max", envelope([3, 0], [2, 0], [0, 0])],
            ["too many columns", { columns: 5000, min: b64(new Array(5000).fill(0)), max: b64(new Array(5000).fill(0)), hot: b64(new Array(1250).fill(0)) }],
        ];
        for (const [what, e] of cases) expect(decode_envelope(e as Envelope), what).toBeNull();
        expect(decode_envelope(good)).not.toBeNull();
    });
});

describe("paths_of", () => {
    const drawn = (min: number[], max: number[], marks: number[]) => paths_of(decode_envelope(envelope(min, max, marks))!);

    it("draws no body for silence: the middle line alone shows it", () => {
        expect(drawn([0, 0, 0], [0, 0, 0], [0, 0, 0])).toEqual({ columns: 3, body: "", hot: "", full: "" });
    });

    it("outlines the highs left to right and the lows back, a quiet column at least 12 steps high", () => {
        // 127 is the middle of a box 254 high; y grows downwards.
        expect(drawn([-127, 0, -1], [127, 0, 0], [0, 0, 0]).body).toBe("M0 0h1L1 127h1L2 121.5h1L3 133.5h-1L2 127h-1L1 254h-1Z");
    });

    it("marks runs of hot columns along the top, full scale along the top and the bottom", () => {
        const d = drawn([0, -9, -9, 0, -127], [0, 9, 9, 0, 127], [0, HOT, HOT, 0, HOT | FULL_SCALE]);
        expect(d.hot).toBe("M1 0h2v30h-2ZM4 0h1v30h-1Z");
        expect(d.full).toBe("M4 0h1v30h-1ZM4 224h1v30h-1Z");
    });
});

describe("the row's waveform", () => {
    it("is measured with the figures, none for a file that cannot be, and the MP3's once it is measured", async () => {
        const bridge = { measure: async () => true } as unknown as Bridge;
        const m = new Measuring(Promise.resolve(bridge), () => undefined);
        await Promise.resolve();
        const a = { id: 1, entry: { path: "/m/a.wav" } };
        const b = { id: 2, entry: { path: "/m/b.wav" } };
        const c = { id: 3, entry: { path: "/m/c.wav" } };
        m.listed([a, b, c]);
        expect(shown(a).state).toBe("measuring");
        const source = envelope([-5], [5], [0]);
        const figures = { integrated: -9, range: 1, samplePeak: -1, truePeak: -0.5 };
        m.loudness([
            { path: "/m/a.wav", ...figures, envelope: source },
            { path: "/m/b.wav", measured: false },
            { path: "/m/c.wav", ...figures }, // an older program: no envelope
        ]);
        expect(shown(a)).toMatchObject({ state: "drawn", of_result: false, drawn: { columns: 1 } });
        expect(shown(b).state).toBe("none");
        expect(shown(c).state).toBe("none");
        m.result(a, { ...figures, truePeak: 0.4, envelope: envelope([-127, 0], [127, 0], [3, 0]) });
        expect(shown(a)).toMatchObject({ state: "drawn", of_result: true, drawn: { columns: 2 } });
        // A result without an envelope leaves the source's.
        m.result(c, { ...figures, truePeak: 0.4 });
        expect(shown(c).state).toBe("none");
    });
});
