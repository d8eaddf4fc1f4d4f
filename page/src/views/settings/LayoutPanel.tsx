import { Columns2, Layers, PanelLeft, PanelTop } from 'lucide-react';
import type { ReactNode } from 'react';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { SettingsCard } from '../../components/SettingsCard';
import type { NavLayout } from '../../lib/storage';
import { ChoiceCard } from './AppearancePanel';
import { PrefRow } from './PrefRow';

const LAYOUTS: Array<{ id: NavLayout; title: string; description: string; icon: ReactNode }> = [
  { id: 'sidebar', title: 'Sidebar Navigation', description: 'Collapsible mini/expanded sidebar and floating drawer. Top header tabs are hidden.', icon: <PanelLeft size={16} aria-hidden="true" /> },
  { id: 'top', title: 'Top Header Tabs', description: 'Classic horizontal tabs in the top header. Sidebar and hamburger menu are removed.', icon: <PanelTop size={16} aria-hidden="true" /> },
  { id: 'both', title: 'Combined (Top Tabs + Sidebar)', description: 'Both top header tabs and the collapsible sidebar navigation are available.', icon: <Columns2 size={16} aria-hidden="true" /> },
];

export interface LayoutPanelProps {
  navLayout: string;
  onNavLayoutChange: (layout: NavLayout) => void;
  isSidebarPinned: boolean;
  onToggleSidebarPin: () => void;
}

export function LayoutPanel({ navLayout, onNavLayoutChange, isSidebarPinned, onToggleSidebarPin }: LayoutPanelProps) {
  return (
    <div className="mqs-stack">
      <div>
        <h2 className="mqs-heading">Navigation &amp; Layout Style</h2>
        <p className="mqs-lead">Choose how you navigate across Marrowquill. You can switch between a modern collapsible sidebar or classic top header tabs.</p>
      </div>

      <SettingsCard title="Primary Navigation Mode" description="Select your preferred navigation layout for this device.">
        <div className="mqs-choices">
          {LAYOUTS.map((layout) => (
            <ChoiceCard key={layout.id} active={navLayout === layout.id} icon={layout.icon} title={layout.title} description={layout.description} onSelect={() => onNavLayoutChange(layout.id)} />
          ))}
        </div>
      </SettingsCard>

      {navLayout !== 'top' && (
        <SettingsCard
          icon={<Layers size={18} aria-hidden="true" />}
          title="Sidebar Docking & Floating Drawer"
          description="Configure whether the sidebar is permanently docked beside your content or functions as an on-demand floating overlay drawer."
        >
          <div className="mqs-choices">
            <ChoiceCard
              active={isSidebarPinned}
              title="Fixed Docked Sidebar"
              description="Sidebar stays pinned directly beside the workspace content. Workspace dynamically resizes to fit."
              onSelect={() => {
                if (!isSidebarPinned) onToggleSidebarPin();
              }}
            />
            <ChoiceCard
              active={!isSidebarPinned}
              title="Floating Overlay Drawer"
              description="Sidebar slides out as an overlay above your workspace without shifting content, perfect for compact screens."
              onSelect={() => {
                if (isSidebarPinned) onToggleSidebarPin();
              }}
            />
          </div>
          <PrefRow label="Active Docking State" description={`Current Mode: ${isSidebarPinned ? 'Docked beside content' : 'Floating Overlay Drawer'}`}>
            <Button size="sm" onClick={onToggleSidebarPin}>
              {isSidebarPinned ? 'Switch to Floating Drawer' : 'Dock Sidebar to Layout'}
            </Button>
          </PrefRow>
          {!isSidebarPinned && (
            <AlertBanner variant="info" title="How to access the Floating Drawer">
              In Floating Drawer mode, click the hamburger menu icon (☰) in the top-left header anytime or hover near the left edge to slide the drawer in and out.
            </AlertBanner>
          )}
        </SettingsCard>
      )}
    </div>
  );
}
