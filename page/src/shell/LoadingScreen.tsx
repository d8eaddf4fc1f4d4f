/**
 * What the window shows until the first answers and the views have arrived. Plain markup and
 * the stylesheet only: it paints before the component kit's code has been parsed.
 */
export function LoadingScreen() {
  return (
    <div className="mq-loading" role="status" aria-busy="true" aria-label="Loading Marrowquill">
      <span className="mq-boot-spinner" aria-hidden="true">
        <i />
        <i />
        <i />
        <i />
      </span>
    </div>
  );
}
