// ui/names: the page's naming rules on the command line, with the protocol of `velmora-cli names`, so
// that the two copies of the rules can be compared on any input.
//
//   names FILE...     one output name + ".mp3" per argument (the base name of each path)
//   names --jsonl     reads {"file": "<base name>", "tags": [["key", "value"], ...] or null} per line and
//                     writes {"parts": {...}, "name": "..."} per line; a bad line ends the run with a
//                     message naming the line and exit status 2.
//
// Lines are read as bytes: a byte that is not part of valid UTF-8, raw or written as \udc80-\udcff,
// stands for itself, as in a file name.

import { dump, type JsonValue } from "../host/json";
import { format_name, resolve, type Tags } from "../naming/rules";
import { decode_lossless, normalise, stray_surrogate } from "./bytes";

class LineError extends Error {}

function check_strings(v: unknown): void {
    if (typeof v === "string") {
        if (stray_surrogate(v) >= 0) throw new LineError("lone surrogate in string");
    } else if (Array.isArray(v)) {
        v.forEach(check_strings);
    } else if (v !== null && typeof v === "object") {
        for (const [k, item] of Object.entries(v)) {
            check_strings(k);
            check_strings(item);
        }
    }
}

function read_request(line: string): [string, Tags] {
    let req: unknown;
    try {
        req = JSON.parse(line);
    } catch (e) {
        throw new LineError((e as Error).message);
    }
    check_strings(req);
    if (req === null || typeof req !== "object" || Array.isArray(req)) throw new LineError("expected an object");
    const { file, tags } = req as { file?: unknown; tags?: unknown };
    if (typeof file !== "string") throw new LineError('"file" must be a string');
    const pairs: [string, string][] = [];
    if (tags !== undefined && tags !== null) {
        if (!Array.isArray(tags)) throw new LineError('"tags" must be a list of [key, value] pairs or null');
        for (const pair of tags) {
            if (!Array.isArray(pair) || pair.length !== 2 || typeof pair[0] !== "string" || typeof pair[1] !== "string")
                throw new LineError("each tag must be a [key, value] pair of strings");
            pairs.push([normalise(pair[0]), normalise(pair[1])]);
        }
    }
    return [normalise(file), pairs];
}

// The answer line for one request line (without its line break); throws LineError.
export function answer(line: string): string {
    const [file, tags] = read_request(line);
    const parts = resolve(file, tags);
    return dump({ parts: parts as unknown as JsonValue, name: format_name(parts) });
}

function is_blank_line(line: Uint8Array): boolean {
    return line.every((b) => b === 0x20 || b === 0x09);
}

function jsonl(): Promise<number> {
    return new Promise((done) => {
        let pending: Buffer = Buffer.alloc(0);
        let number = 0;
        let failed = false;

        // Handles one line; false after reporting a bad one.
        const handle = (bytes: Buffer, out: string[]): boolean => {
            ++number;
            if (bytes.length > 0 && bytes[bytes.length - 1] === 0x0d) bytes = bytes.subarray(0, bytes.length - 1);
            if (is_blank_line(bytes)) return true;
            try {
                out.push(answer(decode_lossless(bytes)) + "\n");
                return true;
            } catch (e) {
                if (!(e instanceof LineError)) throw e;
                process.stdout.write(out.splice(0).join(""));
                process.stderr.write(`ui/names: line ${number}: ${e.message}\n`);
                return false;
            }
        };

        process.stdin.on("data", (chunk: Buffer) => {
            if (failed) return;
            pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
            const out: string[] = [];
            let nl: number;
            while ((nl = pending.indexOf(0x0a)) >= 0) {
                const line = pending.subarray(0, nl);
                pending = pending.subarray(nl + 1);
                if (!handle(line, out)) {
                    failed = true;
                    process.stdin.destroy();
                    done(2);
                    return;
                }
            }
            // One write per chunk: a caller that waits for each answer gets it now.
            if (out.length) process.stdout.write(out.join(""));
        });
        process.stdin.on("end", () => {
            if (failed) return;
            const out: string[] = [];
            if (pending.length && !handle(pending, out)) return done(2);
            process.stdout.write(out.join(""));
            done(0);
        });
    });
}

export async function main(args: string[]): Promise<number> {
    if (args.length === 1 && args[0] === "--jsonl") return jsonl();
    if (args.length === 0) {
        process.stderr.write("usage: ui/names FILE... | ui/names --jsonl\n");
        return 2;
    }
    const base = (path: string) => path.slice(path.lastIndexOf("/") + 1);
    process.stdout.write(args.map((a) => format_name(resolve(base(a))) + ".mp3\n").join(""));
    return 0;
}
