// A guide image shown from its cloud address, fetched through the editor's host.
import { createContext, useContext, useEffect, useState } from "react";
import type { CloudGuideHost } from "../../lib/cloudGuides/host";

export interface ImageSource {
  host: CloudGuideHost;
  /** The address of an image id, when one is known. */
  addressOf(assetId: string): string | undefined;
}

export const ImageSourceContext = createContext<ImageSource | null>(null);

const shown = new Map<string, Promise<string>>();

function objectUrl(host: CloudGuideHost, address: string): Promise<string> {
  let made = shown.get(address);
  if (!made) {
    made = host.fetchImage(address).then((blob) => URL.createObjectURL(blob));
    made.catch(() => shown.delete(address));
    shown.set(address, made);
  }
  return made;
}

interface Props {
  assetId: string;
  alt?: string;
  className?: string;
  /** Called with the clicked point as fractions of the image's width and height. */
  onPick?(x: number, y: number): void;
}

export function GuideImage({ assetId, alt = "", className, onPick }: Props) {
  const source = useContext(ImageSourceContext);
  const address = source?.addressOf(assetId);
  const [state, setState] = useState<{ address: string; url?: string; failed?: boolean } | null>(null);
  useEffect(() => {
    if (!source || !address) return;
    let live = true;
    objectUrl(source.host, address).then(
      (url) => live && setState({ address, url }),
      () => live && setState({ address, failed: true }),
    );
    return () => {
      live = false;
    };
  }, [source, address]);
  if (!address || (state?.address === address && state.failed)) return <p className="sop-muted">The image is not available.</p>;
  if (state?.address !== address || !state.url) return <span className="cloud-spinner" aria-label="Loading the image" />;
  return (
    <img
      className={onPick ? `${className ?? ""} cloud-picking` : className}
      src={state.url}
      alt={alt}
      onClick={
        onPick &&
        ((event) => {
          const box = event.currentTarget.getBoundingClientRect();
          if (box.width > 0 && box.height > 0) onPick((event.clientX - box.left) / box.width, (event.clientY - box.top) / box.height);
        })
      }
    />
  );
}
