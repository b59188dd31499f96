import { AppLogo } from "../kit/AppLogo";

/** Stands in for a screen that is not built yet: the brand mark and the screen's name. */
export function PendingScreen({ title }: { title: string }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-3" data-screen={title}>
      <AppLogo size={40} />
      <p className="font-display text-lg font-bold text-bransel-stone-700">{title}</p>
    </div>
  );
}
