// The front end's lint: the hooks rules (their order, and the dependencies effects and callbacks read), as
// clang-tidy checks the C++ side. TypeScript and JSX are parsed by Babel: the project's TypeScript compiler
// has no parser API for ESLint to use.
import babelParser from "@babel/eslint-parser";
import reactHooks from "eslint-plugin-react-hooks";

// Parsing only: nothing is transformed, so the Babel parser's own plugins are enough.
const parsedWith = (plugins) => ({
  parser: babelParser,
  parserOptions: {
    requireConfigFile: false,
    babelOptions: { babelrc: false, configFile: false, parserOpts: { plugins } },
  },
});

export default [
  { ignores: ["dist/**", "node_modules/**"] },
  { files: ["**/*.ts"], languageOptions: parsedWith(["typescript"]) },
  { files: ["**/*.tsx"], languageOptions: parsedWith(["typescript", "jsx"]) },
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    // The hooks rules themselves; the plugin's compiler checks (refs written while rendering and the like)
    // judge idioms this code uses on purpose rather than faults.
    rules: { "react-hooks/rules-of-hooks": "error", "react-hooks/exhaustive-deps": "error" },
  },
];
