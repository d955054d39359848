import { useCallback, useState } from "react";
import { invoke } from "../bridge";
import type { ModelStatus } from "../types";
import { useCoreValue } from "../useCoreValue";
import { useEvent } from "../useSubscription";

export interface Models {
  models: ModelStatus[];
  downloading: ReadonlySet<string>;
  progress: ReadonlyMap<string, number>;
  /** True while this view started the model's download or hears progress of one started elsewhere. */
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

  useEvent("model:download_progress", ({ payload }) => {
    setProgress((previous) => new Map(previous).set(payload.model_id, payload.progress));
  });

  useEvent("model:download_complete", ({ payload }) => {
    setDownloading((previous) => withoutItem(previous, payload));
    setProgress((previous) => without(previous, payload));
    void refresh();
  });

  const isDownloading = useCallback((id: string) => downloading.has(id) || progress.has(id), [downloading, progress]);

  const startDownload = useCallback(
    (id: string) => {
      // The core does not refuse a second download of the same file, so a running one is never started again.
      if (isDownloading(id)) return;
      setDownloading((previous) => new Set(previous).add(id));
      invoke("download_model", { modelId: id }).catch((error: unknown) => {
        console.error("[useModels] download_model failed:", error);
        setDownloading((previous) => withoutItem(previous, id));
        setProgress((previous) => without(previous, id));
      });
    },
    [isDownloading],
  );

  const deleteModel = useCallback(
    async (id: string) => {
      await invoke("delete_model", { modelId: id });
      await refresh();
    },
    [refresh],
  );

  return { models, downloading, progress, isDownloading, startDownload, deleteModel, refresh };
}
