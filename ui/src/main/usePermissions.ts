import { useCallback, useEffect, useRef, useState } from "react";
import { currentWindow, invoke } from "../bridge";
import type { PermissionStatus } from "../types";
import { usePageVisible } from "../usePageVisible";
import { useEvent, useSubscription } from "../useSubscription";

export const PERMISSION_POLL_MS = 2000;

export interface Permissions {
  permissions: PermissionStatus | null;
  accessibilityOk: boolean;
  refresh: () => void;
  checking: boolean;
}

export function usePermissions(enabled: boolean): Permissions {
  const [permissions, setPermissions] = useState<PermissionStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const inFlight = useRef(0);
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;

  const check = useCallback(() => {
    if (!enabledRef.current) return;
    inFlight.current++;
    setChecking(true);
    invoke("check_permissions")
      .then(
        (status) => setPermissions(status),
        (error: unknown) => console.error("[usePermissions] check_permissions failed:", error),
      )
      .finally(() => {
        if (--inFlight.current === 0) setChecking(false);
      });
  }, []);

  useEffect(() => {
    if (enabled) check();
  }, [enabled, check]);

  const accessibility = permissions?.accessibility;
  const microphone = permissions?.microphone;
  const bothGranted = accessibility === true && microphone === true;
  // A closed main window shows no permission state: its poll rests until the window is shown again (which
  // also gives it the focus, and so a check), so an application left running all day does not wake every two
  // seconds for nothing.
  const visible = usePageVisible();
  useEffect(() => {
    if (!enabled || bothGranted || !visible) return;
    // A tick while a check is still out would only pile up calls behind a slow core.
    const timer = setInterval(() => {
      if (inFlight.current === 0) check();
    }, PERMISSION_POLL_MS);
    return () => clearInterval(timer);
  }, [enabled, bothGranted, visible, accessibility, microphone, check]);

  useSubscription(() => currentWindow.onFocusChanged((focused) => focused && check()), enabled);
  useEvent("permission:accessibility_granted", check, enabled);
  useEvent("permission:accessibility_required", check, enabled);

  return { permissions, accessibilityOk: permissions ? permissions.accessibility : true, refresh: check, checking };
}
