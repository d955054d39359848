import { useCallback, useState } from "react";

export function useOnboardingFlow() {
  const [page, setPage] = useState<1 | 2>(1);
  const [selectedUseCase, setSelectedUseCase] = useState<string | null>(null);
  const goToPage2 = useCallback(() => setPage(2), []);
  // Back to the use case, which stays chosen.
  const goToPage1 = useCallback(() => setPage(1), []);
  return { page, selectedUseCase, setSelectedUseCase, goToPage2, goToPage1 };
}
