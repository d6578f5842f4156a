// What the main screen starts for transfers: the download and upload managers and the header's
// transfers button. Returns the function that ends them (the main screen goes away on sign-out).
import { useSlots } from "../library/slots";
import { startDownloads } from "./downloads";
import { startUploads } from "./uploads";
import { TransfersButton } from "./TransfersButton";

export function startTransfers(): () => void {
  const stopDownloads = startDownloads();
  const stopUploads = startUploads();
  useSlots.setState({ transfersButton: <TransfersButton /> });
  return () => {
    useSlots.setState({ transfersButton: null });
    stopUploads();
    stopDownloads();
  };
}
