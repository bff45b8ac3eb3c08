// While the page is visible it pings the service every minute, so an open comparison keeps the
// service from its idle exit; a hidden page lets it go. A ping that finds the service gone (the
// Api reports that through its onGone) ends the pinging.
import { ApiError } from './api';

export interface Pinger {
  ping(): Promise<void>;
}

export interface KeepAlive {
  stop(): void;
}

export function startKeepAlive(api: Pinger, doc: Document = document, intervalMs = 60_000): KeepAlive {
  let timer: ReturnType<typeof setInterval> | undefined;
  let last = Date.now();
  let stopped = false;

  const ping = async () => {
    last = Date.now();
    try {
      await api.ping();
    } catch (error) {
      if (error instanceof ApiError && (error.ended || error.unreachable)) stop();
    }
  };
  const arm = () => {
    if (stopped || timer !== undefined) return;
    timer = setInterval(() => void ping(), intervalMs);
  };
  const disarm = () => {
    clearInterval(timer);
    timer = undefined;
  };
  const onVisibility = () => {
    if (doc.visibilityState === 'visible') {
      if (Date.now() - last >= intervalMs) void ping();
      arm();
    } else {
      disarm();
    }
  };
  const stop = () => {
    stopped = true;
    disarm();
    doc.removeEventListener('visibilitychange', onVisibility);
  };

  doc.addEventListener('visibilitychange', onVisibility);
  if (doc.visibilityState === 'visible') arm();
  return { stop };
}
