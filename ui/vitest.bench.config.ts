// The page's benchmark (ui/bench/run): Debian's chromium driven by playwright-core, on the built page.
// Not part of ui/test: it reports figures and never fails on them.
import { defineConfig } from "vitest/config";

export default defineConfig({
    test: {
        include: ["bench/**/*.bench.ts"],
        environment: "node",
        fileParallelism: false,
        testTimeout: 600_000,
        hookTimeout: 60_000,
    },
});
