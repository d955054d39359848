// Records that cross the command and event boundary, in the core's JSON shape
// (snake_case keys; argument objects use camelCase keys).

export interface OverlayPosition {
  x: number;
  y: number;
}

/** A rounded rectangle the overlay's page draws, in logical pixels of its window. */
export interface DrawnRect {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

/** A rectangle of the screen in physical pixels. */
export interface ScreenFrame {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The core's settings table (src/settings.hpp) field by field, in its order; a core test holds the two equal. */
export interface AppSettings {
  active_model: string;
  default_mode: string;
  overlay_position: OverlayPosition;
  overlay_hidden: boolean;
  /** UNIX milliseconds; absent from results when no timed hide is set. */
  overlay_hidden_until?: number | null;
  /** Absent from results when the system default input is used. */
  microphone_device?: string | null;
  theme: string;
  overlay_color: string;
  overlay_accent_color: string;
}

export interface DictationVocab {
  terms: string[];
}

export interface TranscriptionEntry {
  text: string;
  timestamp_ms: number;
  model_id: string;
}

export interface ActivityDayView {
  date: string;
  level: number;
  words: number;
}

export interface UsageStatsView {
  total_words: number;
  current_streak: number;
  best_streak: number;
  words_per_minute: number;
  words_per_minute_7d: number;
  dictations_today: number;
  words_today: number;
  words_last_7_days: number;
  total_dictations: number;
  has_data: boolean;
  insight: string | null;
  recent_activity: ActivityDayView[];
}

export interface ModelInfo {
  id: string;
  name: string;
  file_name: string;
  size_mb: number;
  ram_gb: number;
  speed_label: string;
  accuracy_label: string;
  description: string;
  download_url: string;
  is_default: boolean;
}

export interface ModelStatus {
  info: ModelInfo;
  /** The file holds a whole Whisper model. */
  downloaded: boolean;
  /** A file is there but is cut short or no Whisper model: it cannot be loaded. */
  damaged: boolean;
  size_on_disk_bytes: number;
}

export interface StopRecordingResult {
  transcript: string;
  pasted: boolean;
  filtered: boolean;
  /** Present when the pasted text could not be stored: which records lack it and why, in plain words. */
  save_error?: string;
}

export type MicrophoneStatus = "not_determined" | "restricted" | "denied" | "authorized" | "unknown";

export interface PermissionStatus {
  accessibility: boolean;
  microphone: boolean;
  microphone_status: MicrophoneStatus;
  binary_path: string;
}

// In a Wayland session the hotkey and the paste reach X11 applications only.
export interface DisplaySession {
  wayland: boolean;
}

/** A data folder that cannot be made or written: the folder ("" when none is known) and what is wrong. */
export interface DataFolderProblem {
  folder: string;
  reason: string;
}

export interface DownloadProgressEvent {
  model_id: string;
  progress: number;
  downloaded_bytes: number;
  total_bytes: number;
}

export interface SettingsTabRequest {
  tab: string;
}

type NoArgs = Record<string, never>;

/** Every command of the core: its argument object and its JSON result. */
export interface Commands {
  get_settings: { args: NoArgs; result: AppSettings };
  save_settings: { args: { settings: AppSettings }; result: null };
  update_settings: { args: { changes: Partial<AppSettings> }; result: AppSettings };
  has_completed_onboarding: { args: NoArgs; result: boolean };
  complete_onboarding: { args: { useCase: string; activeModel: string }; result: null };
  list_input_devices_cmd: { args: NoArgs; result: string[] };
  get_vocabulary: { args: NoArgs; result: DictationVocab };
  save_vocabulary: { args: { terms: string[] }; result: DictationVocab };
  add_vocabulary_terms: { args: { terms: string[] }; result: DictationVocab };
  remove_vocabulary_term: { args: { term: string }; result: DictationVocab };
  get_transcription_history: { args: NoArgs; result: TranscriptionEntry[] };
  update_transcription_entry: { args: { timestampMs: number; text: string }; result: null };
  get_usage_stats: { args: NoArgs; result: UsageStatsView };
  list_models: { args: NoArgs; result: ModelStatus[] };
  get_models_dir: { args: NoArgs; result: string };
  download_model: { args: { modelId: string }; result: null };
  delete_model: { args: { modelId: string }; result: null };
  load_model: { args: { modelId: string }; result: null };
  start_recording: { args: NoArgs; result: null };
  stop_recording: { args: NoArgs; result: StopRecordingResult };
  check_permissions: { args: NoArgs; result: PermissionStatus };
  get_display_session: { args: NoArgs; result: DisplaySession };
  get_data_folder_problem: { args: NoArgs; result: DataFolderProblem | null };
  request_accessibility_permission: { args: NoArgs; result: boolean };
  request_microphone_permission: { args: NoArgs; result: boolean };
  open_accessibility_settings: { args: NoArgs; result: null };
  open_microphone_settings: { args: NoArgs; result: null };
  has_microphone_settings_program: { args: NoArgs; result: boolean };
  show_overlay: { args: NoArgs; result: null };
  hide_overlay: { args: NoArgs; result: null };
  hide_overlay_for: { args: { hours: number }; result: null };
  save_overlay_position: { args: { x: number; y: number }; result: null };
  reset_overlay_position: { args: NoArgs; result: null };
  show_overlay_context_menu: { args: NoArgs; result: null };
  set_overlay_toast_visible: { args: { visible: boolean }; result: null };
  set_overlay_shape: { args: { rects: DrawnRect[] }; result: null };
  overlay_work_area: { args: NoArgs; result: ScreenFrame };
  open_feedback_page: { args: NoArgs; result: null };
  quit_app: { args: NoArgs; result: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandResult<C extends CommandName> = Commands[C]["result"];

/** Every event name with the payload it carries. */
export interface Events {
  "hotkey:start_recording": null;
  "hotkey:stop_recording": null;
  "permission:accessibility_required": null;
  "permission:accessibility_granted": null;
  "recording:error": string;
  "transcription:complete": StopRecordingResult;
  "model:download_progress": DownloadProgressEvent;
  "model:download_complete": string;
  "overlay:settings_changed": null;
  "overlay:hover": null;
  "overlay:unhover": null;
  "app:open_settings": SettingsTabRequest;
}

export type EventName = keyof Events;
