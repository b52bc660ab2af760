// Where a listed file lies, as its row shows it on a wide window: its folder, relative to where it was
// dropped or picked from. The files of one listing share an origin, the deepest folder that holds them
// all (it may move up as more of them arrive), and each row shows its folder from that origin's own name
// on: a drop of the folder Sessions shows "Sessions" and "Sessions/Live". Pure: no document.

export class Origin {
    private dir: string | null = null; // null before the first file

    get folder(): string | null {
        return this.dir;
    }

    // Takes the paths of more files of the listing. True when the origin moved up from where earlier
    // files had put it (their rows then show longer folders).
    take(paths: Iterable<string>): boolean {
        const before = this.dir;
        for (const path of paths) {
            const dir = parent(path);
            if (this.dir === null) this.dir = dir;
            else if (dir !== this.dir && !dir.startsWith(this.dir === "/" ? "/" : this.dir + "/")) {
                this.dir = common(this.dir, dir);
            }
        }
        return before !== null && before !== this.dir;
    }
}

const origins = new WeakMap<object, Origin>();

export function set_origin(row: object, origin: Origin): void {
    origins.set(row, origin);
}

// The folder a row shows: its file's folder from its origin's name on ("" for a name without a folder).
export function folder_of(row: { entry: { path: string } }): string {
    const dir = parent(row.entry.path);
    const from = origins.get(row)?.folder ?? dir;
    const base = from === "/" ? "" : parent(from);
    if (base === "" || base === "/") return dir.replace(/^\/+/, "");
    return dir.startsWith(base + "/") ? dir.slice(base.length + 1) : dir;
}

// The folder part of a path: "/music" for "/music/a.wav", "/" for "/a.wav", "" for "a.wav".
function parent(path: string): string {
    const slash = path.lastIndexOf("/");
    if (slash < 0) return "";
    return slash === 0 ? "/" : path.slice(0, slash);
}

// The deepest folder that holds both.
function common(a: string, b: string): string {
    if (a === b) return a;
    const x = a.split("/");
    const y = b.split("/");
    let n = 0;
    while (n < x.length && n < y.length && x[n] === y[n]) ++n;
    const joined = x.slice(0, n).join("/");
    return joined === "" && a.startsWith("/") && b.startsWith("/") ? "/" : joined;
}
