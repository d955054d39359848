import { useRef, useState } from "react";
import { errorText, getWindow, invoke } from "../bridge";
import { useSettingsStore } from "../settings/settingsStore";
import { useWaylandSession, WaylandNoticeCard } from "../WaylandNotice";
import { ModelStep } from "./ModelStep";
import { useOnboardingFlow } from "./useOnboardingFlow";
import { UseCaseStep } from "./UseCaseStep";
import "./onboarding.css";

export function Onboarding({ onComplete }: { onComplete: () => void }) {
  const { page, selectedUseCase, setSelectedUseCase, goToPage2, goToPage1 } = useOnboardingFlow();
  const [completing, setCompleting] = useState(false);
  const [completeError, setCompleteError] = useState<string | null>(null);
  const store = useSettingsStore();
  const wayland = useWaylandSession();
  // Two clicks before the next render both see completing false; the reference sees the first.
  const completingRef = useRef(false);

  const complete = async (modelId: string) => {
    if (completingRef.current) return;
    completingRef.current = true;
    setCompleting(true);
    setCompleteError(null);
    try {
      await store.write(() =>
        invoke("complete_onboarding", { useCase: selectedUseCase ?? "general", activeModel: modelId }),
      );
      const overlay = await getWindow("overlay");
      if (overlay) await overlay.show();
    } catch (error) {
      console.error("[Onboarding] complete error:", error);
      setCompleteError(errorText(error));
      completingRef.current = false;
      setCompleting(false);
      return;
    }
    onComplete();
    invoke("load_model", { modelId }).catch((error: unknown) =>
      console.warn("[Onboarding] Background model load failed:", error),
    );
  };

  const step = (n: 1 | 2) => (page === n ? "onboarding-step onboarding-step--active" : "onboarding-step");
  return (
    <div className={wayland ? "onboarding-container onboarding-container--notice" : "onboarding-container"}>
      <div className="onboarding-progress">
        <div className={step(1)}>1</div>
        <div className="onboarding-step-line" />
        <div className={step(2)}>2</div>
      </div>
      {wayland && <WaylandNoticeCard />}
      {page === 1 && <UseCaseStep selected={selectedUseCase} onSelect={setSelectedUseCase} onContinue={goToPage2} />}
      {page === 2 && selectedUseCase !== null && (
        <ModelStep
          onComplete={(modelId) => void complete(modelId)}
          onBack={goToPage1}
          wayland={wayland}
          completing={completing}
          completeError={completeError}
        />
      )}
    </div>
  );
}
