// What a row shows of its file's level: a compact read-out once the program has measured it
// ("−9.8 LUFS · −0.3 dBTP"), "measuring…" before, a plain note for a very quiet file ("−34.2 LUFS · very
// quiet"), the MP3's own figures once it is measured after its conversion ("MP3 −9.9 · −1.1 dBTP"),
// and a warning when the file or the MP3 made of it peaks above −1 dBTP, where an MP3 clips on some players. The figures are kept beside the row records (the row
// model stays plain); the page asks the program to measure what it lists and to forget what it removes.

import { call } from "../host/bridge";
import type { Bridge, Loudness, MeasuredFile } from "../host/types";
import * as waveform from "./waveform";

// Above this true peak (dBTP) a file, or the MP3 made of it, is flagged.
export const CLIP_ABOVE = -1.0;
// Below this integrated loudness (LUFS) a file is called very quiet: a take recorded too low, or a wrong
// file.
export const QUIET_BELOW = -30.0;

type Levels = { state: "measuring" } | { state: "measured"; figures: Loudness } | { state: "unmeasured" };

interface Measured {
    levels: Levels;
    result: Loudness | null; // the MP3's figures, once measured after its conversion
}

const measured = new WeakMap<object, Measured>();

function of(row: object): Measured | undefined {
    return measured.get(row);
}

// −9.8 (a real minus sign), +0.6, 0.0.
export function signed(value: number): string {
    const text = Math.abs(value).toFixed(1);
    if (text === "0.0") return "0.0";
    return (value < 0 ? "\u2212" : "+") + text;
}

// The read-out of a row, as its loudness part and its peak part: "" for a file that cannot be measured
// (and a row without a path), "measuring…", "−9.8 LUFS · " and "−0.3 dBTP", "silent", or the peak alone for a sound too
// short to have a loudness. (A narrow window shows the peak alone: it is what clips.)
export function readout_parts(row: object): [string, string] {
    const m = of(row);
    if (!m) return ["", ""];
    const levels = m.levels;
    if (levels.state === "measuring") return ["", "measuring\u2026"];
    if (levels.state === "unmeasured") return ["", ""];
    const { integrated, truePeak } = levels.figures;
    if (truePeak === null) return ["", "silent"];
    // A very quiet file is said so in words (alone in a narrow window); its peak is far from clipping.
    if (integrated !== null && integrated < QUIET_BELOW) return [`${signed(integrated)} LUFS \u00b7 `, "very quiet"];
    return [integrated === null ? "" : `${signed(integrated)} LUFS \u00b7 `, `${signed(truePeak)} dBTP`];
}

// The row's integrated loudness (LUFS) once measured; null before, or when it has none.
export function integrated_of(row: object): number | null {
    const levels = of(row)?.levels;
    return levels?.state === "measured" ? levels.figures.integrated : null;
}

// The MP3's own read-out, as readout_parts but for the loudness's unit, which the source's line above gives
// (["", ""] until the MP3 is measured); shown after "MP3 ".
export function result_readout_parts(row: object): [string, string] {
    const result = of(row)?.result;
    if (!result || result.truePeak === null) return ["", ""];
    const { integrated, truePeak } = result;
    return [integrated === null ? "" : `${signed(integrated)} \u00b7 `, `${signed(truePeak)} dBTP`];
}

export function readout(row: object): string {
    return readout_parts(row).join("");
}

// Why a row is flagged, in plain words; "" when it is not.
export function clip_warning(row: object): string {
    const m = of(row);
    if (!m) return "";
    const result_peak = m.result?.truePeak ?? null;
    if (result_peak !== null && result_peak > CLIP_ABOVE)
        return `This MP3 peaks at ${signed(result_peak)} dBTP: it will clip on some players`;
    const levels = m.levels;
    if (levels.state === "measured" && levels.figures.truePeak !== null && levels.figures.truePeak > CLIP_ABOVE)
        return `This file peaks at ${signed(levels.figures.truePeak)} dBTP: its MP3 will clip on some players`;
    return "";
}

// The rows' side of the program's measurements. A call that fails leaves the rows as they are.
export class Measuring {
    private readonly by_path = new Map<string, object>();

    // `redraw` draws a row again after its figures changed.
    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly redraw: (row: object) => void,
    ) {}

    // Rows the list now shows: each is measured (its figures may come at once from the program's cache).
    listed(rows: readonly { entry: { path: string } }[]): void {
        if (rows.length === 0) return;
        const paths: string[] = [];
        for (const row of rows) {
            const path = row.entry.path;
            if (!path) continue;
            measured.set(row, { levels: { state: "measuring" }, result: null });
            waveform.measuring(row);
            this.by_path.set(path, row);
            paths.push(path);
        }
        if (paths.length > 0) void call(this.bridge, "measure", paths).catch(() => undefined);
    }

    // Rows removed from the list: their measurements end.
    removed(rows: readonly { entry: { path: string } }[]): void {
        const paths = rows.map((r) => r.entry.path).filter((p) => this.by_path.delete(p));
        if (paths.length > 0) void call(this.bridge, "forget_measurements", paths).catch(() => undefined);
    }

    // The list was cleared.
    cleared(): void {
        if (this.by_path.size === 0) return;
        this.by_path.clear();
        void call(this.bridge, "forget_measurements").catch(() => undefined);
    }

    // App.loudness: figures of listed files.
    loudness(files: readonly MeasuredFile[]): void {
        if (!Array.isArray(files)) return;
        for (const f of files) {
            const row = f && typeof f.path === "string" ? this.by_path.get(f.path) : undefined;
            const m = row && of(row);
            if (!row || !m) continue;
            m.levels = "measured" in f ? { state: "unmeasured" } : { state: "measured", figures: figures_of(f) };
            waveform.set_source_envelope(row, "measured" in f ? undefined : f.envelope);
            this.redraw(row);
        }
    }

    // App.resultLoudness: the MP3 of this row, measured after its conversion.
    result(row: object | undefined, figures: Loudness): void {
        const m = row && of(row);
        if (!row || !m || !figures || typeof figures.truePeak !== "number") return;
        m.result = figures_of(figures);
        waveform.set_result_envelope(row, figures.envelope);
        this.redraw(row);
    }
}

function figures_of(f: Partial<Loudness>): Loudness {
    const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
    return { integrated: n(f.integrated), range: n(f.range), samplePeak: n(f.samplePeak), truePeak: n(f.truePeak) };
}
