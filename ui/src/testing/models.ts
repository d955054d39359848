import type { ModelStatus } from "../types";

const CATALOGUE = [
  { id: "tiny.en", name: "Tiny", size_mb: 75, ram_gb: 1.0, speed_label: "Fastest", accuracy_label: "Good" },
  { id: "base.en", name: "Base", size_mb: 142, ram_gb: 1.0, speed_label: "Fast", accuracy_label: "Better" },
  { id: "small.en", name: "Small", size_mb: 466, ram_gb: 2.0, speed_label: "Moderate", accuracy_label: "Best" },
];

/** The catalogue as list_models gives it, with the named models on disk and the damaged files of others. */
export function modelList(downloaded: string[] = [], damaged: string[] = []): ModelStatus[] {
  return CATALOGUE.map((entry) => ({
    info: {
      ...entry,
      file_name: `ggml-${entry.id}.bin`,
      description: `${entry.name} English model`,
      download_url: "",
      is_default: entry.id === "small.en",
    },
    downloaded: downloaded.includes(entry.id),
    damaged: damaged.includes(entry.id),
    size_on_disk_bytes: downloaded.includes(entry.id) ? entry.size_mb * 1_000_000 : 0,
  }));
}
