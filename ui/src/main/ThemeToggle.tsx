import type { Theme } from "./theme";

const CHOICES: { theme: Theme; label: string }[] = [
  { theme: "light", label: "Light" },
  { theme: "dark", label: "Dark" },
];

export function ThemeToggle({
  theme,
  onChange,
  floating = false,
}: {
  theme: Theme;
  onChange: (theme: Theme) => void;
  floating?: boolean;
}) {
  return (
    <div
      className={floating ? "theme-toggle theme-toggle--floating" : "theme-toggle"}
      role="group"
      aria-label="Color theme"
    >
      {CHOICES.map((choice) => (
        <button
          key={choice.theme}
          type="button"
          className={choice.theme === theme ? "theme-toggle__btn theme-toggle__btn--active" : "theme-toggle__btn"}
          aria-pressed={choice.theme === theme}
          onClick={() => onChange(choice.theme)}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}
