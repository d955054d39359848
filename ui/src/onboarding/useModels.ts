import { useCallback, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";
import type { ModelStatus } from "../types";
import { useCoreValue } from "../useCoreValue";
import { useEvent } from "../useSubscription";

export interface Models {
  models: ModelStatus[];
  downloading: ReadonlySet<string>;
  /** Progress of the downloads this view started, while they run. */
  progress: ReadonlyMap<string, number>;
  /** Why the last download this view started of a model failed; gone when it is started again or completes. */
  failures: ReadonlyMap<string, string>;
  isDownloading: (id: string) => boolean;
  startDownload: (id: string) => void;
  deleteModel: (id: string) => Promise<void>;
  refresh: () => Promise<void>;
}

function without<K, V>(map: ReadonlyMap<K, V>, key: K): Map<K, V> {
  const next = new Map(map);
  next.delete(key);
  return next;
}

function withoutItem<T>(set: ReadonlySet<T>, item: T): Set<T> {
  const next = new Set(set);
  next.delete(item);
  return next;
}

const NO_MODELS: ModelStatus[] = [];

export function useModels(): Models {
  const list = useCoreValue(() => invoke("list_models"), {
    onError: (error) => console.error("[useModels] list_models failed:", error),
  });
  const models = list.value ?? NO_MODELS;
  const refresh = list.refresh;
  const [downloading, setDownloading] = useState<ReadonlySet<string>>(new Set());
  const [progress, setProgress] = useState<ReadonlyMap<string, number>>(new Map());
  const [failures, setFailures] = useState<ReadonlyMap<string, string>>(new Map());
  // Read by the progress listener, which must not follow a download that another view started: it would show
  // that view's progress here, and stay at it when that download fails.
  const started = useRef<ReadonlySet<string>>(downloading);
  started.current = downloading;

  useEvent("model:download_progress", ({ payload }) => {
    if (!started.current.has(payload.model_id)) return;
    setProgress((previous) => new Map(previous).set(payload.model_id, payload.progress));
  });

  useEvent("model:download_complete", ({ payload }) => {
    setDownloading((previous) => withoutItem(previous, payload));
    setProgress((previous) => without(previous, payload));
    setFailures((previous) => without(previous, payload));
    void refresh();
  });

  const isDownloading = useCallback((id: string) => downloading.has(id), [downloading]);

  const startDownload = useCallback(
    (id: string) => {
      // One download per model from this view; one that another view started is refused by the core, and
      // that refusal is shown here like any other failure.
      if (started.current.has(id)) return;
      started.current = new Set(started.current).add(id);
      setDownloading((previous) => new Set(previous).add(id));
      setFailures((previous) => without(previous, id));
      invoke("download_model", { modelId: id }).catch((error: unknown) => {
        console.error("[useModels] download_model failed:", error);
        setDownloading((previous) => withoutItem(previous, id));
        setProgress((previous) => without(previous, id));
        setFailures((previous) => new Map(previous).set(id, errorText(error)));
      });
    },
    [],
  );

  const deleteModel = useCallback(
    async (id: string) => {
      await invoke("delete_model", { modelId: id });
      await refresh();
    },
    [refresh],
  );

  return { models, downloading, progress, failures, isDownloading, startDownload, deleteModel, refresh };
}
