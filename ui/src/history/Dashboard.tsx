export interface DashboardProps {
  accessibilityOk: boolean;
  microphoneOk: boolean;
  onOpenPermissions: () => void;
}

export function Dashboard(_props: DashboardProps) {
  return <div className="dashboard" />;
}
