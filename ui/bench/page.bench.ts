// Side by side in one run, alternating: App.addFiles of 1,000 and of 10,000 entries on a fresh page
// each time, measured inside the page from the call to the frame after it (what the user waits for)
// and for the call alone. Then, with 10,000 rows listed: the row elements in the document, the page's
// memory against the empty page (after garbage collection), and one scroll step's script and layout.
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { dump } from "../src/host/json";
import type { FileEntry } from "../src/host/types";
import { resolve } from "../src/naming/rules";
import { launch, open } from "../tests/browser/browser";

const ROUNDS = Number(process.env.ROUNDS ?? 7);

function entries(n: number): FileEntry[] {
    const out: FileEntry[] = [];
    for (let i = 1; i <= n; ++i) {
        const kind = i % 7 === 0 ? `master${i % 4}` : i % 3 === 0 ? `demo${i % 9}` : `mix${i % 12}`;
        const ext = i % 5 === 0 ? "mp3" : i % 4 === 0 ? "flac" : "wav";
        const name = `Artist ${i % 97} - Title number ${i} ${kind}.${ext}`;
        out.push({ name, path: `/home/ada/Music/Sessions/${i % 13}/${name}`, size: 1_000_000 + i * 7919, parts: resolve(name), duration: 60 + (i % 240) });
    }
    return out;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number) => `${x.toFixed(1)} ms`;

// A page with the listing waiting in window.listing, already parsed, as the program's script text
// would have it.
async function ready(session: Awaited<ReturnType<typeof launch>>, listing: string): Promise<Page> {
    const { page } = await open(session, "fakehost");
    await page.waitForFunction(() => !document.getElementById("engine-status")!.hidden);
    await page.evaluate(`window.listing = ${listing}`);
    return page;
}

// Milliseconds: [to the frame after the call, the call alone].
function add(page: Page): Promise<[number, number]> {
    return page.evaluate(async () => {
        const t0 = performance.now();
        window.App!.addFiles((window as unknown as { listing: FileEntry[] }).listing);
        const t1 = performance.now();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return [performance.now() - t0, t1 - t0] as [number, number];
    });
}

async function heap(page: Page): Promise<{ js: number; nodes: number }> {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("HeapProfiler.collectGarbage");
    await cdp.send("Performance.enable");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const get = (name: string) => metrics.find((m) => m.name === name)?.value ?? NaN;
    await cdp.detach();
    return { js: get("JSHeapUsedSize"), nodes: get("Nodes") };
}

// A step of the wheel (120 px) and a jump (the scroll bar dragged), 200 each: the script that puts the rows
// in view into the document, then the style and layout of what changed (medians, and the 95th percentile).
function scrolling(page: Page) {
    return page.evaluate(() => {
        const list = document.getElementById("list")!;
        const range = list.scrollHeight - list.clientHeight;
        const measure = (next: (i: number) => number) => {
            const script: number[] = [];
            const total: number[] = [];
            for (let i = 0; i < 200; ++i) {
                const t0 = performance.now();
                list.scrollTop = next(i) % range;
                list.dispatchEvent(new Event("scroll"));
                const t1 = performance.now();
                void document.body.offsetHeight;
                script.push(t1 - t0);
                total.push(performance.now() - t0);
            }
            const mid = (xs: number[]) => xs.sort((a, b) => a - b)[100];
            const p95 = (xs: number[]) => xs.sort((a, b) => a - b)[190];
            return { script: mid(script), total: mid(total), p95: p95(total) };
        };
        list.scrollTop = 0;
        const wheel = measure((i) => 120 * (i + 1));
        const jump = measure((i) => i * 104_729);
        return { wheel, jump };
    });
}

// A page with `listing` added and, where the host measures, every row's figures and envelope in (each
// row in view drawn with its waveform).
async function listed_with_waveforms(session: Awaited<ReturnType<typeof launch>>, listing: string, query: string): Promise<Page> {
    const { page } = await open(session, query);
    await page.waitForFunction(() => !document.getElementById("engine-status")!.hidden);
    await page.evaluate(`window.listing = ${listing}`);
    await add(page);
    if (!query.includes("envelopes=none")) {
        await page.waitForFunction(() => document.querySelectorAll('.wave[data-wave="drawn"]').length > 5, undefined, { timeout: 60_000 });
    }
    return page;
}

it("App.addFiles: 10,000 against 1,000 entries, elements, memory, scrolling", async () => {
    const session = await launch();
    try {
        const small = dump(entries(1_000) as never);
        const large = dump(entries(10_000) as never);
        const frame: Record<string, number[]> = { small: [], large: [] };
        const script: Record<string, number[]> = { small: [], large: [] };
        for (let round = 0; round < ROUNDS; ++round) {
            for (const [key, listing] of round % 2 ? [["large", large], ["small", small]] : [["small", small], ["large", large]]) {
                const page = await ready(session, listing);
                const [f, s] = await add(page);
                frame[key].push(f);
                script[key].push(s);
                await page.close();
            }
        }

        // The suggested names are worked out after the rows are shown, in tasks of their own: what those
        // tasks cost (every task over 50 ms that the page ran in the second after the frame), and the
        // longest, which is how long the page cannot answer.
        const after: { total: number; tasks: number; longest: number }[] = [];
        for (let round = 0; round < 3; ++round) {
            const p = await ready(session, large);
            await p.evaluate(() => {
                const w = window as unknown as { long_tasks: PerformanceEntry[] };
                w.long_tasks = [];
                new PerformanceObserver((list) => w.long_tasks.push(...list.getEntries())).observe({ type: "longtask" });
            });
            const [shown] = await add(p);
            after.push(
                await p.evaluate(async (shown) => {
                    const start = performance.now() - shown;
                    await new Promise((r) => setTimeout(r, 1000));
                    const tasks = (window as unknown as { long_tasks: PerformanceEntry[] }).long_tasks.filter((t) => t.startTime > start + shown);
                    return { total: tasks.reduce((a, t) => a + t.duration, 0), tasks: tasks.length, longest: Math.max(0, ...tasks.map((t) => t.duration)) };
                }, shown),
            );
            await p.close();
        }
        const mid_after = [...after].sort((a, b) => a.total - b.total)[1];

        const page = await ready(session, large);
        const empty = await heap(page);
        await add(page);
        const rows = await page.locator("li.row").count();
        const full = await heap(page);
        const scroll = await scrolling(page);
        await page.close();

        const ratio = median(frame.large) / median(frame.small);
        const script_ratio = median(script.large) / median(script.small);
        const per_row = (full.js - empty.js) / 10_000;
        console.log(
            [
                `App.addFiles, medians of ${ROUNDS} rounds each (fresh page each time):`,
                `  to the next frame:  1,000: ${ms(median(frame.small))}   10,000: ${ms(median(frame.large))}   ratio ${ratio.toFixed(2)} (target <= 3: ${ratio <= 3 ? "met" : "NOT met"})`,
                `  the call alone:     1,000: ${ms(median(script.small))}   10,000: ${ms(median(script.large))}   ratio ${script_ratio.toFixed(2)}`,
                `  rounds, next frame: 1,000: ${frame.small.map((x) => x.toFixed(0)).join(" ")}; 10,000: ${frame.large.map((x) => x.toFixed(0)).join(" ")}`,
                `  then the suggested names (median of 3): ${ms(mid_after.total)} in ${mid_after.tasks} tasks, the longest ${ms(mid_after.longest)}`,
                `10,000 rows listed: ${rows} row elements in the document; DOM nodes ${empty.nodes} -> ${full.nodes}`,
                `  JS heap ${(empty.js / 1e6).toFixed(1)} MB -> ${(full.js / 1e6).toFixed(1)} MB: ${(per_row / 1000).toFixed(2)} kB per row`,
                `  a wheel step (120 px): script ${ms(scroll.wheel.script)}, with style and layout ${ms(scroll.wheel.total)} (p95 ${ms(scroll.wheel.p95)})`,
                `  a jump (scroll bar):   script ${ms(scroll.jump.script)}, with style and layout ${ms(scroll.jump.total)} (p95 ${ms(scroll.jump.p95)})`,
            ].join("\n"),
        );
        expect(rows).toBeGreaterThan(0);
    } finally {
        await session.close();
    }
});

// Scrolling with waveforms: 10,000 rows against 1,000, and 10,000 with waveforms against 10,000 whose
// figures come without envelopes (the read-out, no waveforms), side by side, alternating the order every
// round.
it("scrolling with waveforms: 10,000 against 1,000 rows, and against none", async () => {
    const session = await launch();
    try {
        const small = dump(entries(1_000) as never);
        const large = dump(entries(10_000) as never);
        const runs: Record<string, { wheel: number[]; jump: number[] }> = {};
        const kinds: [string, string, string][] = [
            ["1,000 with", small, "fakehost&measure=0"],
            ["10,000 with", large, "fakehost&measure=0"],
            ["10,000 without", large, "fakehost&measure=0&envelopes=none"],
        ];
        for (let round = 0; round < Math.max(3, Math.ceil(ROUNDS / 2)); ++round) {
            for (const [key, listing, query] of round % 2 ? [...kinds].reverse() : kinds) {
                const page = await listed_with_waveforms(session, listing, query);
                const s = await scrolling(page);
                runs[key] ??= { wheel: [], jump: [] };
                runs[key].wheel.push(s.wheel.total);
                runs[key].jump.push(s.jump.total);
                await page.close();
            }
        }
        const m = (key: string, which: "wheel" | "jump") => median(runs[key][which]);
        const line = (which: "wheel" | "jump") => {
            const ratio = m("10,000 with", which) / m("1,000 with", which);
            const cost = m("10,000 with", which) / m("10,000 without", which);
            return `  ${which === "wheel" ? "a wheel step" : "a jump      "}: 1,000 ${ms(m("1,000 with", which))}, 10,000 ${ms(m("10,000 with", which))}, without waveforms ${ms(m("10,000 without", which))}: 10k/1k ratio ${ratio.toFixed(2)} (target <= 3: ${ratio <= 3 ? "met" : "NOT met"}), with/without ${cost.toFixed(2)}`;
        };
        console.log([`Scrolling with waveforms, script + style + layout, medians of ${runs["1,000 with"].wheel.length} pages each:`, line("wheel"), line("jump")].join("\n"));
        expect(runs["1,000 with"].wheel.length).toBeGreaterThan(0);
    } finally {
        await session.close();
    }
});
