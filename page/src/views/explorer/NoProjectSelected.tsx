import { FolderOpen } from 'lucide-react';
import { Button } from '../../components/Button';
import { EmptyState } from '../../components/EmptyState';
import { ScreenLayout } from '../../components/layout';

export function NoProjectSelected({ onGoToProjects }: { onGoToProjects: () => void }) {
  return (
    <ScreenLayout padded maxWidth="wide" data-view-screen="explorer">
      <EmptyState
        icon={<FolderOpen size={40} className="mq-muted" aria-hidden="true" />}
        title="No Project Selected"
        description="Select or register a project to launch the Context Explorer."
      >
        <Button variant="primary" onClick={onGoToProjects}>
          Go to Projects
        </Button>
      </EmptyState>
    </ScreenLayout>
  );
}
