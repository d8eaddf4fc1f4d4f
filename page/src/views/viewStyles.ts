// The views' stylesheets, in the order they have always cascaded in: the first screen's
// stylesheet holds them, before the shell's own app.css, while the views' scripts wait in
// chunks of their own.
import './conflict/conflict.css';
import './restore/review.css';
import './incoming/incoming.css';
import './dashboard/dashboard.css';
import './common/fields.css';
import './common/syncWait.css';
import './projects/projects.css';
import './copy/copy.css';
import './editor/editor.css';
import './restore/restore.css';
import './explorer/explorer.css';
import './storage/storage.css';
import './activity/activity.css';
import './settings/prefs.css';
import './shortcuts/shortcuts.css';
import './tray/tray.css';
import './diagnostics/diagnostics.css';
import './settings/settings.css';
import './onboarding/wizard.css';
import './update/update.css';
