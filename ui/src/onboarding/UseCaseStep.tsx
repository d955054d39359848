import { USE_CASES, type UseCase } from "./useCases";

export function UseCaseCard({
  useCase,
  selected,
  onSelect,
}: {
  useCase: UseCase;
  selected: boolean;
  onSelect: (id: string) => void;
}) {
  return (
    <button
      type="button"
      className={selected ? "use-case-card use-case-card--selected" : "use-case-card"}
      onClick={() => onSelect(useCase.id)}
    >
      <span className="use-case-card__emoji">{useCase.emoji}</span>
      <span className="use-case-card__label">{useCase.label}</span>
      <span className="use-case-card__desc">{useCase.description}</span>
    </button>
  );
}

export function UseCaseStep({
  selected,
  onSelect,
  onContinue,
}: {
  selected: string | null;
  onSelect: (id: string) => void;
  onContinue: () => void;
}) {
  return (
    <div className="onboarding-page">
      <div className="onboarding-header">
        <h1 className="onboarding-title">What will you use this for?</h1>
        <p className="onboarding-subtitle">Pick your main use case - you can change it later in settings.</p>
      </div>
      <div className="use-case-grid">
        {USE_CASES.map((useCase) => (
          <UseCaseCard key={useCase.id} useCase={useCase} selected={useCase.id === selected} onSelect={onSelect} />
        ))}
      </div>
      <div className="onboarding-footer">
        <button type="button" className="btn btn--primary" disabled={selected === null} onClick={onContinue}>
          Continue →
        </button>
      </div>
    </div>
  );
}
