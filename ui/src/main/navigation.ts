// Which part of the main window shows: the first-run onboarding or the application, its page, and the settings
// tab last asked for. A reducer, so that an event handler sees the phase as it is now, not as it was at its render.

export type Phase = "loading" | "onboarding" | "app";
export type Page = "dashboard" | "dictionary" | "usage" | "settings";

/**
 * A request to open a settings tab. `id` grows with every request, so that the settings page notices a request
 * for the tab it was asked for before, after the user has chosen another tab.
 */
export interface TabRequest {
  tab: string;
  id: number;
}

export interface Navigation {
  phase: Phase;
  page: Page;
  tabRequest: TabRequest;
}

export type NavigationEvent =
  | { type: "onboarding_checked"; completed: boolean }
  | { type: "onboarding_completed" }
  | { type: "show_page"; page: Page }
  | { type: "open_settings_tab"; tab: string; enter?: boolean }
  | { type: "accessibility_required" };

export const INITIAL_NAVIGATION: Navigation = {
  phase: "loading",
  page: "dashboard",
  tabRequest: { tab: "general", id: 0 },
};

export function navigate(state: Navigation, event: NavigationEvent): Navigation {
  switch (event.type) {
    case "onboarding_checked":
      return { ...state, phase: event.completed ? "app" : "onboarding" };
    case "onboarding_completed":
      return { ...state, phase: "app" };
    case "show_page":
      return { ...state, page: event.page };
    case "open_settings_tab": {
      // A request from the core also leaves the onboarding; the dashboard's link is only there in the app.
      const phase = event.enter ? "app" : state.phase;
      return { phase, page: "settings", tabRequest: { tab: event.tab, id: state.tabRequest.id + 1 } };
    }
    case "accessibility_required":
      // Only the onboarding gives way to the permissions; the application shows its own banner.
      return state.phase === "onboarding" ? { ...state, phase: "app", page: "settings" } : state;
  }
}
